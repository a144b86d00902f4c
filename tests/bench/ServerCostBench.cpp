// What the backend spends on each kind of request it serves, for one or several server binaries
// side by side: server CPU per request (user and system time of the whole process, from /proc),
// page faults per request and resident memory, on SQLite and on a temporary PostgreSQL cluster
// started the way the postgres test label starts one. Each binary is given by path, so the same
// benchmark measures the builds before beside this one; the binaries take turns within every
// round (each round starts with the next one), so a machine busy with other work weighs on all of
// them alike. Every case starts a fresh server on a fresh database (the binary migrates it itself),
// seeds what it reads, then measures:
//   mixed       the small load of signed-in apps over ten accounts on keep-alive connections, 1, 8,
//               50 and 64 of them at once (--clients), each for --seconds after a second's warm-up:
//               of each 100 requests 25 sync GET, 20 sync PUT (JSON, 2-48 KiB), 15 sync manifest,
//               20 meme GET, 10 meme PUT (pictures, 40-124 KiB), 10 meme manifest; requests/s,
//               server CPU per request and the median and 99th percentile of the requests' times
//   meme-put    PUTs of 8 MiB memes, one after another
//   meme-get    GETs of 8 MiB memes, one after another
//   sync-put    PUTs of a 2 MiB sync file, one after another
//   lane        POSTs of a 20 MiB body to a model lane, answered by a fake model service; then of a
//               body of as many escaped keys, and the slowest small request of another client
//               beside those and alone
//   downloads   eight clients downloading 8 MiB memes for a fixed time: how many they get
//   at-once     64 downloads of 8 MiB memes at once: the most the server is resident meanwhile
//   sync-gets   1, 8 and 64 clients at once fetching a 2 MiB sync file ten times each, on a fresh process
//   meme-gets   1 and 64 clients at once fetching 8 MiB memes three times each, on a fresh process
//   uploads     8 clients of their own accounts each PUTting 60 sync files of 2 MiB, on a fresh process
//   lanes       8 clients of their own accounts at once each POSTing a 20 MiB lane body three times,
//               on a fresh process
//               (these four read resident memory at the start, at most while they run and after a
//               quiet spell of --quiet seconds)
//   small       1, 8 and 64 clients of accounts of their own, each for --seconds cycling GET of the sync
//               manifest, PUT of a 2 KiB settings file, GET of it and GET of a 40 KiB meme on a
//               keep-alive connection: requests/s, server CPU per request and the median and 99th
//               percentile of the requests' times
//   stores      1, 8 and 64 clients of accounts of their own, each storing a 2 MiB sync file over and
//               over for --seconds: stores/s, server CPU per store, median and 99th percentile
//   fetches     1, 8 and 64 clients of accounts of their own, each fetching a synced file at rest over and
//               over for --seconds on a warm process, a 2 KiB one and a 2 MiB one: fetches/s, server
//               CPU per fetch, median and 99th percentile
//   small-gets  --clients clients of accounts of their own, each fetching a 2 KiB synced file at rest
//               over and over for --seconds on a warm process: fetches/s, server CPU per fetch, median
//               and 99th percentile, and how often the server's threads waited per fetch
//   manifests   --clients clients of accounts of their own (five files each), each fetching its sync
//               manifest over and over for --seconds on a warm process: requests/s, server CPU per
//               request, median and 99th percentile, and how often the server's threads waited
//   large-manifests
//               --clients clients each fetching the sync manifests of accounts of five files in turn
//               for --seconds, the files of 32 KiB (64 accounts) and of 200 KiB (16 accounts):
//               more than SQLite's page cache holds, as any server with real accounts has. The
//               figures of manifests, and the read calls and bytes read per manifest (/proc/<pid>/io,
//               sockets included)
//   stalled     40 and 200 clients that ask for an 8 MiB meme and read nothing of it, and beside them
//               honest downloads of a 2 MiB sync file and an 8 MiB meme one after another: their median
//               time alone and beside the stalled clients, and the most the server is resident
//   sign-ins    the whole browser sign-in through a fake OpenID provider, as an app starts it (the
//               start's redirect, the provider's, the callback, where the server trades the code and
//               checks the ID token, and the app's exchange of its hand-off code), 1 and 8 clients at
//               once (--clients) for --seconds each: sign-ins/s, server CPU per sign-in, median and
//               99th percentile of a sign-in, resident memory before and after (plain HTTP only)
// Resident memory is read after each case's requests and again after a quiet spell of 3 s. At the
// end a table gives each figure per binary: the median of the rounds and their range. With --tls
// the servers speak TLS (a self-signed certificate) and the clients too.
//
//   server_cost_bench [--rounds N=3] [--engines sqlite,postgres] [--cases mixed,meme-put,...]
//                     [--seconds N=10] [--quiet N=12] [--clients 1,8,50,64] [--tls]
//                     [name=/path/to/wobblefen-server ...]
// Without a binary it measures this build's alone ("new").
#include "BenchFigures.h"
#include "core/Clock.h"
#include "server/TlsCertificate.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"
#include "support/FakeOpenIDProvider.h"
#include "support/TestDatabase.h"
#include "wire/Pkce.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::bench;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The clients' TLS context, when the servers speak TLS.
SSL_CTX* g_tls = nullptr;

// ---- a blocking HTTP/1.1 client on one keep-alive connection ----

class Connection {
public:
    // With `smallBuffer`, its receive buffer is small, so that an answer it does not read stays in
    // the server.
    explicit Connection(quint16 port, bool smallBuffer = false) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (smallBuffer) {
            const int small = 4096;
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0 && g_tls) {
            m_ssl = SSL_new(g_tls);
            SSL_set_fd(m_ssl, m_fd);
            if (SSL_connect(m_ssl) != 1)
                broken();
        }
    }
    ~Connection() {
        broken();
        if (m_ssl)
            SSL_free(m_ssl);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a request whole; false when the connection broke.
    bool send(const QByteArray& request) {
        if (m_fd < 0)
            return false;
        for (qsizetype sent = 0; sent < request.size();) {
            const ssize_t n =
                m_ssl ? SSL_write(m_ssl, request.constData() + sent, int(request.size() - sent))
                      : ::send(m_fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return broken() != 0;
            sent += n;
        }
        return true;
    }

    // Bytes of the server's waiting unread in this end's receive buffer.
    int waiting() const {
        int bytes = 0;
        return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    // Sends a request and reads its answer whole; gives the status (0 when the connection broke)
    // and keeps the body in `body` and the head as it came in `rawHead` when they are given.
    int exchange(const QByteArray& request, QByteArray* body = nullptr, QByteArray* rawHead = nullptr) {
        if (!send(request))
            return 0;
        qsizetype headEnd;
        while ((headEnd = m_input.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return broken();
        }
        if (rawHead)
            *rawHead = m_input.left(headEnd);
        const QByteArray head = m_input.left(headEnd).toLower();
        m_input.remove(0, headEnd + 4);
        const int status = head.mid(9, 3).toInt();
        if (body)
            body->clear();
        static const QRegularExpression lengthHeader(QStringLiteral("\r\ncontent-length: *(\\d+)"));
        const auto length = lengthHeader.match(QString::fromLatin1(head));
        if (head.contains("\r\ntransfer-encoding: chunked")) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = m_input.indexOf("\r\n")) < 0) {
                    if (!fill())
                        return broken();
                }
                const qint64 size = m_input.left(lineEnd).toLongLong(nullptr, 16);
                m_input.remove(0, lineEnd + 2);
                if (!take(size + 2, body, 2))
                    return broken();
                if (size == 0)
                    break;
            }
        } else if (length.hasMatch()) {
            if (!take(length.captured(1).toLongLong(), body, 0))
                return broken();
        } else {
            while (fill()) {
            }
            if (body)
                *body += m_input;
            m_input.clear();
            ::close(std::exchange(m_fd, -1));
        }
        if (head.contains("\r\nconnection: close") && m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        return status;
    }

private:
    int broken() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        return 0;
    }

    bool fill() {
        char buffer[256 * 1024];
        const ssize_t n =
            m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_input.append(buffer, n);
        return true;
    }

    // Takes `count` bytes of the input, the last `trailer` of them not part of the body.
    bool take(qint64 count, QByteArray* body, qint64 trailer) {
        while (count > 0) {
            if (m_input.isEmpty() && !fill())
                return false;
            const qint64 now = qMin<qint64>(count, m_input.size());
            if (body)
                body->append(m_input.constData(), qsizetype(qMax<qint64>(0, qMin(now, count - trailer))));
            m_input.remove(0, qsizetype(now));
            count -= now;
        }
        return true;
    }

    int m_fd = -1;
    SSL* m_ssl = nullptr;
    QByteArray m_input;
};

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& auth,
                   const QByteArray& body = QByteArray(), const QByteArray& extra = QByteArray()) {
    QByteArray text =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + auth + "\r\n" + extra;
    if (method != "GET")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray picture(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray json(qint64 size, quint32 seed) {
    std::mt19937 random(seed);
    QByteArray data = "[";
    while (data.size() < size - 80)
        data += "{\"id\":\"" + QByteArray::number(quint32(random()), 16) + "\",\"text\":\"note " +
                QByteArray::number(quint32(random() % 100000)) +
                "\",\"at\":" + QByteArray::number(quint32(random())) + "},";
    data.chop(1);
    data += "]";
    return data + QByteArray(size - data.size(), ' ');
}

// ---- the server process and its database ----

// What /proc tells of a process: CPU seconds, minor page faults, resident KiB.
struct Sample {
    double cpu = 0;
    qint64 faults = 0;
    // Voluntary context switches of the threads alive at the time, summed: how often they waited;
    // of them the main thread's and the database threads'.
    qint64 switches = 0;
    qint64 mainSwitches = 0;
    qint64 databaseSwitches = 0;
};

void countSwitches(qint64 pid, Sample& into) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QByteArray name;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = line.mid(5).trimmed();
            if (!line.startsWith("voluntary_ctxt_switches:"))
                continue;
            const qint64 count = line.mid(24).trimmed().toLongLong();
            into.switches += count;
            if (task.toLongLong() == pid)
                into.mainSwitches += count;
            else if (name.startsWith("database") && !name.contains("watch"))
                into.databaseSwitches += count;
        }
    }
}

Sample sample(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    Sample taken{double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
                     double(sysconf(_SC_CLK_TCK)),
                 fields.value(7).toLongLong()};
    countSwitches(pid, taken);
    return taken;
}

double residentMiB(qint64 pid, const char* field = "VmRSS:") {
    return double(residentKiB(pid, field)) / 1024;
}

// The fake model service of the lane case: reads each request whole and answers with a short
// stream of events framed by its length.
class ModelService {
public:
    ModelService() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 64);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { accept(); });
    }
    ~ModelService() {
        m_stopping = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_accepting.join();
        ::close(m_fd);
        for (std::thread& connection : m_connections)
            connection.join();
    }
    quint16 port() const { return m_port; }

private:
    void accept() {
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || m_stopping) {
                if (client >= 0)
                    ::close(client);
                return;
            }
            m_connections.emplace_back([client] { serve(client); });
        }
    }

    static void serve(int fd) {
        QByteArray input;
        char buffer[256 * 1024];
        for (;;) {
            qsizetype headEnd;
            while ((headEnd = input.indexOf("\r\n\r\n")) < 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                input.append(buffer, n);
            }
            static const QRegularExpression lengthHeader(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"));
            const auto length = lengthHeader.match(QString::fromLatin1(input.left(headEnd)));
            qint64 missing =
                (length.hasMatch() ? length.captured(1).toLongLong() : 0) - (input.size() - headEnd - 4);
            input.clear();
            while (missing > 0) {
                const ssize_t n = ::recv(fd, buffer, size_t(qMin<qint64>(missing, sizeof buffer)), 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                missing -= n;
            }
            const QByteArray events =
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"I read it all.\"}}]}\n\n"
                "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5000000,\"completion_tokens\":5}}\n\n"
                "data: [DONE]\n\n";
            const QByteArray answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                QByteArray::number(events.size()) + "\r\n\r\n" + events;
            if (::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) != answer.size()) {
                ::close(fd);
                return;
            }
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_accepting;
    std::vector<std::thread> m_connections;
};

struct Binary {
    QString name;
    QString path;
};

enum class Engine { sqlite, postgres };

// One server binary on a database of its own, and the accounts made in it.
class Server {
public:
    Server(const Binary& binary, Engine engine, QTemporaryDir& folder, quint16 modelPort = 0)
        : m_binary(binary), m_folder(folder), m_modelPort(modelPort) {
        if (engine == Engine::postgres) {
            m_postgres = std::make_unique<test::TestDatabase>();
            m_database = m_postgres->config();
        } else {
            m_database.engine = server::DatabaseConfig::Engine::sqlite;
            m_database.path = folder.filePath(QStringLiteral("server-%1.sqlite").arg(++s_files));
        }
    }
    ~Server() { stop(); }

    // Starts the binary (which migrates its database); false when it did not come up.
    bool start() {
        QJsonObject database;
        if (m_database.engine == server::DatabaseConfig::Engine::sqlite) {
            database = {{QStringLiteral("path"), m_database.path}};
        } else {
            database = {{QStringLiteral("engine"), QStringLiteral("postgres")},
                        {QStringLiteral("host"), m_database.host},
                        {QStringLiteral("name"), m_database.name},
                        {QStringLiteral("user"), m_database.user}};
        }
        QJsonObject settings{{QStringLiteral("address"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("port"), 0},
                             {QStringLiteral("database"), database}};
        if (!m_limits.isEmpty())
            settings.insert(QStringLiteral("limits"), m_limits);
        if (g_tls) {
            const QString certificate = m_folder.filePath(QStringLiteral("cert.pem"));
            const QString key = m_folder.filePath(QStringLiteral("key.pem"));
            if (!QFile::exists(key))
                test::writeSelfSignedCertificate(certificate, key);
            settings.insert(QStringLiteral("tls"), QJsonObject{{QStringLiteral("certificate"), certificate},
                                                               {QStringLiteral("key"), key}});
        }
        if (!m_providers.isEmpty())
            settings.insert(QStringLiteral("providers"), m_providers);
        if (m_modelPort != 0) {
            settings.insert(QStringLiteral("models"),
                            QJsonObject{{QStringLiteral("baseUrl"),
                                         QStringLiteral("http://127.0.0.1:%1/v1").arg(m_modelPort)},
                                        {QStringLiteral("main"), QStringLiteral("up-main")},
                                        {QStringLiteral("requestsPerMinute"), 1000000}});
        }
        QFile file(m_folder.filePath(QStringLiteral("settings-%1.json").arg(++s_files)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(settings).toJson());
        file.close();
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WOBBLEFEN_SERVER_MODELS_API_KEY"), QStringLiteral("sk-bench"));
        environment.insert(QStringLiteral("WOBBLEFEN_SERVER_GOOGLE_CLIENT_SECRET"),
                           test::FakeOpenIDProvider::kClientSecret);
        m_process->setProcessEnvironment(environment);
        // One line per request; it goes nowhere during the measurement.
        m_process->setStandardErrorFile(QProcess::nullDevice());
        m_process->start(m_binary.path, {QStringLiteral("--config"), file.fileName()});
        if (!m_process->waitForStarted(5000) || !m_process->waitForReadyRead(60000))
            return false;
        const QRegularExpressionMatch base =
            QRegularExpression(QStringLiteral("https?://127\\.0\\.0\\.1:(\\d+)(/\\S*)"))
                .match(QString::fromUtf8(m_process->readAll()));
        if (!base.hasMatch())
            return false;
        m_port = quint16(base.captured(1).toUInt());
        m_prefix = base.captured(2).toUtf8();
        return true;
    }

    void stop() {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(30000))
            m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    // Signed-in accounts, made straight in the database the binary migrated. On SQLite a build whose
    // sessions record the shared clock gets them with an offset, as this build's sign-in writes them
    // (live on every build with the column), so that checking one reads that clock as it does for a
    // real app's; any other build gets the columns every build has (a session without a shared-clock
    // offset expires by the server's own clock).
    QList<QByteArray> makeAccounts(int count) {
        const SystemClock clock;
        const auto db = server::Database::open(m_database);
        server::AccountStore accounts(*db, clock);
        QList<QByteArray> bearers;
        const qint64 now = clock.now().toSecsSinceEpoch();
        const bool shared = m_database.engine == server::DatabaseConfig::Engine::sqlite &&
                            db->row(QStringLiteral("SELECT 1 FROM pragma_table_info('sessions') WHERE name = "
                                                   "'shared_clock_offset_ms'"))
                                .has_value();
        server::SessionStore sessions(*db, clock);
        for (int i = 0; i < count; ++i) {
            const QString id = accounts.signInAccount(QStringLiteral("google"),
                                                      QStringLiteral("bench-%1").arg(s_files * 100 + i), {});
            if (shared) {
                bearers.append("Bearer " + sessions.createSession(id, 24 * 3600).token.toUtf8());
                continue;
            }
            const QString token = server::SessionStore::newSecret();
            db->run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) "
                                   "VALUES (?, ?, ?, ?)"),
                    {server::SessionStore::digest(token), id, now, now + 24 * 3600});
            bearers.append("Bearer " + token.toUtf8());
        }
        // A build that reads the shared clock otherwise (7b5e259) refuses sessions with this build's
        // offsets: they go by its own clock instead.
        if (shared && !bearers.isEmpty() &&
            Connection(m_port).exchange(request("GET", m_prefix + "/sync/manifest", bearers[0])) == 401)
            db->run(QStringLiteral("UPDATE sessions SET shared_clock_offset_ms = NULL"));
        return bearers;
    }

    // Limits of the next start.
    void setLimits(QJsonObject limits) { m_limits = std::move(limits); }
    // Sign-in providers of the next start.
    void setProviders(QJsonObject providers) { m_providers = std::move(providers); }

    quint16 port() const { return m_port; }
    const QByteArray& prefix() const { return m_prefix; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

private:
    static inline int s_files = 0;
    Binary m_binary;
    QTemporaryDir& m_folder;
    quint16 m_modelPort;
    std::unique_ptr<test::TestDatabase> m_postgres;
    server::DatabaseConfig m_database;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_limits;
    QJsonObject m_providers;
    quint16 m_port = 0;
    QByteArray m_prefix;
};

// ---- the cases ----

// A case's figures by name, in the order they are given.
using Figures = std::vector<std::pair<QString, double>>;

struct Settings {
    int seconds = 10;
    // The quiet spell after a load before resident memory is read again: longer than the least
    // time between two of the server's give-backs.
    int quiet = 12;
    // How many clients at once the mixed load is measured with, one after another.
    std::vector<int> clients{1, 8, 50, 64};
};

// CPU and faults of the server over what `work` does, per request; resident memory after it and
// after a quiet spell.
template <typename Work> Figures measured(const Server& server, const QString& what, Work work) {
    const Sample before = sample(server.pid());
    const int done = work();
    const Sample after = sample(server.pid());
    Figures figures;
    figures.emplace_back(what + QStringLiteral(": server CPU ms per request"),
                         1000 * (after.cpu - before.cpu) / qMax(1, done));
    figures.emplace_back(what + QStringLiteral(": page faults per request"),
                         double(after.faults - before.faults) / qMax(1, done));
    figures.emplace_back(what + QStringLiteral(": resident MiB after"), residentMiB(server.pid()));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.emplace_back(what + QStringLiteral(": resident MiB 3 s later"), residentMiB(server.pid()));
    figures.emplace_back(what + QStringLiteral(": resident MiB peak"), residentMiB(server.pid(), "VmHWM:"));
    return figures;
}

QByteArray memePath(const Server& server, int i) {
    return server.prefix() + "/sync/memes/Bench/m" + QByteArray::number(i) + ".png";
}

// Stores `count` memes of 8 MiB for an account; false on any refusal.
bool storeMemes(const Server& server, const QByteArray& bearer, int count) {
    Connection connection(server.port());
    for (int i = 0; i < count; ++i) {
        if (connection.exchange(
                request("PUT", memePath(server, i), bearer, picture(8 * kMiB, quint32(i + 1)))) != 200)
            return false;
    }
    return true;
}

std::optional<Figures> memePut(Server& server, const Settings&) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    std::vector<QByteArray> puts;
    for (int i = 0; i < 11; ++i)
        puts.push_back(request("PUT", memePath(server, i), bearer, picture(8 * kMiB, quint32(i + 1))));
    Connection connection(server.port());
    if (connection.exchange(puts[0]) != 200)
        return std::nullopt;
    bool ok = true;
    Figures figures = measured(server, QStringLiteral("meme PUT 8 MiB"), [&] {
        for (size_t i = 1; i < puts.size(); ++i)
            ok = ok && connection.exchange(puts[i]) == 200;
        return int(puts.size()) - 1;
    });
    return ok ? std::optional(figures) : std::nullopt;
}

std::optional<Figures> memeGet(Server& server, const Settings&) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    if (!storeMemes(server, bearer, 4))
        return std::nullopt;
    Connection connection(server.port());
    QByteArray body;
    if (connection.exchange(request("GET", memePath(server, 0), bearer), &body) != 200 ||
        body != picture(8 * kMiB, 1))
        return std::nullopt;
    constexpr int kGets = 24;
    bool ok = true;
    Figures figures = measured(server, QStringLiteral("meme GET 8 MiB"), [&] {
        for (int i = 0; i < kGets; ++i)
            ok = ok && connection.exchange(request("GET", memePath(server, i % 4), bearer)) == 200;
        return kGets;
    });
    return ok ? std::optional(figures) : std::nullopt;
}

std::optional<Figures> syncPut(Server& server, const Settings&) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    const QByteArray path = server.prefix() + "/sync/memory.json";
    Connection connection(server.port());
    std::vector<QByteArray> puts;
    for (int i = 0; i < 4; ++i)
        puts.push_back(request("PUT", path, bearer, json(2 * kMiB, quint32(i))));
    if (connection.exchange(puts[0]) != 200)
        return std::nullopt;
    constexpr int kPuts = 40;
    bool ok = true;
    Figures figures = measured(server, QStringLiteral("sync PUT 2 MiB"), [&] {
        for (int i = 0; i < kPuts; ++i)
            ok = ok && connection.exchange(puts[size_t(1 + i % 3)]) == 200;
        return kPuts;
    });
    return ok ? std::optional(figures) : std::nullopt;
}

std::optional<Figures> lane(Server& server, const Settings&) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    QByteArray body = R"({"model":"app-main","messages":[{"role":"user","content":")";
    const QByteArray end = R"("}],"max_tokens":16})";
    body += QByteArray(20 * kMiB - body.size() - end.size(), 'w') + end;
    const QByteArray post = request("POST", server.prefix() + "/chat/completions", bearer, body,
                                    "Content-Type: application/json\r\nX-Tarvo-Lane: main\r\n");
    QByteArray answer;
    if (Connection(server.port()).exchange(post, &answer) != 200 || !answer.contains("[DONE]")) {
        std::fprintf(stderr, "lane: %s\n", answer.left(200).constData());
        return std::nullopt;
    }
    constexpr int kPosts = 8;
    bool ok = true;
    const auto posts = [&](const QByteArray& each) {
        for (int i = 0; i < kPosts; ++i) {
            ok = ok && Connection(server.port()).exchange(each, &answer) == 200 && answer.contains("[DONE]");
        }
        return kPosts;
    };
    Figures figures = measured(server, QStringLiteral("lane body 20 MiB"), [&] { return posts(post); });

    // As large a body of one-letter keys, each spelt as an escape: what reading it through costs,
    // and how long a small request of another client waits meanwhile (and alone).
    QByteArray keys = R"({"messages":[{"role":"user","content":"hi"}],)";
    const QByteArray member = R"("\u0061":1,)";
    keys += member.repeated((20 * kMiB - keys.size() - 8) / member.size()) + R"("z":0})";
    const QByteArray keysPost = request("POST", server.prefix() + "/chat/completions", bearer, keys,
                                        "Content-Type: application/json\r\nX-Tarvo-Lane: main\r\n");
    const Figures escaped =
        measured(server, QStringLiteral("lane body 20 MiB of escaped keys"), [&] { return posts(keysPost); });
    figures.insert(figures.end(), escaped.begin(), escaped.end());
    const auto slowestSmall = [&](const auto& beside) {
        std::atomic<bool> stop = false;
        std::atomic<qint64> slowestNs = 0;
        std::atomic<bool> answered = true;
        std::thread small([&] {
            Connection connection(server.port());
            const QByteArray manifest = request("GET", server.prefix() + "/sync/manifest", bearer);
            while (!stop) {
                const qint64 start = nowNs();
                answered = answered && connection.exchange(manifest) == 200;
                slowestNs = std::max(slowestNs.load(), nowNs() - start);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        beside();
        stop = true;
        small.join();
        ok = ok && answered;
        return double(slowestNs) / 1e6;
    };
    figures.emplace_back(QStringLiteral("small request alone for 2 s: slowest ms"),
                         slowestSmall([] { std::this_thread::sleep_for(std::chrono::seconds(2)); }));
    figures.emplace_back(QStringLiteral("small request beside 8 lane bodies of escaped keys: slowest ms"),
                         slowestSmall([&] { posts(keysPost); }));
    return ok ? std::optional(figures) : std::nullopt;
}

// Clients on threads of their own, each running `client(index)` until it returns.
template <typename Client> void together(int clients, Client client) {
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&client, i] { client(i); });
    for (std::thread& thread : threads)
        thread.join();
}

// The most a process is resident while `work` runs, sampled every 20 ms.
template <typename Work> double mostResidentWhile(qint64 pid, Work work) {
    std::atomic<bool> running = true;
    std::atomic<qint64> most = 0;
    std::thread sampler([&] {
        while (running) {
            most = std::max<qint64>(most, residentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    work();
    running = false;
    sampler.join();
    return double(std::max<qint64>(most, residentKiB(pid))) / 1024;
}

std::optional<Figures> downloads(Server& server, const Settings& settings) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    constexpr int kMemes = 8;
    if (!storeMemes(server, bearer, kMemes))
        return std::nullopt;
    // A fresh process: what storing left behind counts for nothing here.
    server.stop();
    if (!server.start())
        return std::nullopt;
    std::atomic<int> done = 0;
    std::atomic<int> wrong = 0;
    const Sample before = sample(server.pid());
    const qint64 until = nowNs() + qint64(settings.seconds) * 1000000000;
    const double most = mostResidentWhile(server.pid(), [&] {
        together(8, [&](int c) {
            Connection connection(server.port());
            for (int i = c; nowNs() < until; ++i) {
                if (connection.exchange(request("GET", memePath(server, i % kMemes), bearer)) == 200)
                    ++done;
                else
                    ++wrong;
            }
        });
    });
    const Sample after = sample(server.pid());
    Figures figures{{QStringLiteral("8 clients downloading 8 MiB for %1 s: downloads").arg(settings.seconds),
                     double(done)},
                    {QStringLiteral("8 clients downloading 8 MiB: server CPU ms per download"),
                     1000 * (after.cpu - before.cpu) / qMax(1, done.load())},
                    {QStringLiteral("8 clients downloading 8 MiB: resident MiB most"), most}};

    // 64 at once, on a fresh process again.
    server.stop();
    if (!server.start())
        return std::nullopt;
    const double mostAtOnce = mostResidentWhile(server.pid(), [&] {
        together(64, [&](int c) {
            if (Connection(server.port()).exchange(request("GET", memePath(server, c % kMemes), bearer)) !=
                200)
                ++wrong;
        });
    });
    figures.emplace_back(QStringLiteral("64 downloads of 8 MiB at once: resident MiB most"), mostAtOnce);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.emplace_back(QStringLiteral("64 downloads of 8 MiB at once: resident MiB 3 s later"),
                         residentMiB(server.pid()));
    if (wrong > 0)
        std::fprintf(stderr, "downloads: %d failed\n", wrong.load());
    return wrong == 0 ? std::optional(figures) : std::nullopt;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

// Resident memory of a fresh process before `clients` clients at once each make `requests`
// requests that `make(client, i)` gives, the most while they run and after a quiet spell; server CPU
// per request and the median and 99th percentile of the requests' times. Every answer must be 200
// (and of `size` bytes, when given).
template <typename Make>
std::optional<Figures> atOnce(Server& server, const Settings& settings, const QString& what, int clients,
                              int requests, qint64 size, Make make) {
    // A fresh process: what seeding left behind counts for nothing here.
    server.stop();
    if (!server.start())
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double start = residentMiB(server.pid());
    std::atomic<int> wrong = 0;
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const Sample before = sample(server.pid());
    const double most = mostResidentWhile(server.pid(), [&] {
        together(clients, [&](int c) {
            Connection connection(server.port());
            QByteArray body;
            for (int i = 0; i < requests; ++i) {
                const qint64 at = nowNs();
                if (connection.exchange(make(c, i), size >= 0 ? &body : nullptr) != 200 ||
                    (size >= 0 && body.size() != size))
                    ++wrong;
                times[size_t(c)].push_back(double(nowNs() - at) / 1e6);
            }
        });
    });
    const Sample after = sample(server.pid());
    std::vector<double> all;
    for (const auto& some : times)
        all.insert(all.end(), some.begin(), some.end());
    std::this_thread::sleep_for(std::chrono::seconds(settings.quiet));
    Figures figures{
        {what + QStringLiteral(": server CPU ms per request"),
         1000 * (after.cpu - before.cpu) / qMax(1, clients * requests)},
        {what + QStringLiteral(": p50 ms"), percentile(all, 0.5)},
        {what + QStringLiteral(": p99 ms"), percentile(all, 0.99)},
        {what + QStringLiteral(": resident MiB at start"), start},
        {what + QStringLiteral(": resident MiB most"), most},
        {what + QStringLiteral(": resident MiB %1 s later").arg(settings.quiet), residentMiB(server.pid())}};
    if (wrong > 0)
        std::fprintf(stderr, "%s: %d failed\n", qPrintable(what), wrong.load());
    return wrong == 0 ? std::optional(figures) : std::nullopt;
}

// 1, 8 and 64 clients at once, each fetching a 2 MiB sync file ten times over.
std::optional<Figures> syncGets(Server& server, const Settings& settings) {
    constexpr int kAccounts = 8;
    const QList<QByteArray> bearers = server.makeAccounts(kAccounts);
    const QByteArray path = server.prefix() + "/sync/memory.json";
    for (int a = 0; a < kAccounts; ++a) {
        if (Connection(server.port())
                .exchange(request("PUT", path, bearers[a], json(2 * kMiB, quint32(a)))) != 200)
            return std::nullopt;
    }
    Figures figures;
    for (const int clients : {1, 8, 64}) {
        const auto some =
            atOnce(server, settings, QStringLiteral("%1 at once x 10 sync GET 2 MiB").arg(clients), clients,
                   10, 2 * kMiB, [&](int c, int) { return request("GET", path, bearers[c % kAccounts]); });
        if (!some)
            return std::nullopt;
        figures.insert(figures.end(), some->begin(), some->end());
    }
    return figures;
}

// 1 and 64 clients at once, each fetching an 8 MiB meme three times over.
std::optional<Figures> memeGets(Server& server, const Settings& settings) {
    constexpr int kMemes = 8;
    const QByteArray bearer = server.makeAccounts(1).value(0);
    if (!storeMemes(server, bearer, kMemes))
        return std::nullopt;
    Figures figures;
    for (const int clients : {1, 64}) {
        const auto some =
            atOnce(server, settings, QStringLiteral("%1 at once x 3 meme GET 8 MiB").arg(clients), clients, 3,
                   8 * kMiB,
                   [&](int c, int i) { return request("GET", memePath(server, (c + i) % kMemes), bearer); });
        if (!some)
            return std::nullopt;
        figures.insert(figures.end(), some->begin(), some->end());
    }
    return figures;
}

// Eight clients of accounts of their own uploading 2 MiB sync files, sixty each.
std::optional<Figures> uploads(Server& server, const Settings& settings) {
    constexpr int kClients = 8;
    const QList<QByteArray> bearers = server.makeAccounts(kClients);
    std::vector<QByteArray> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.push_back(json(2 * kMiB, quint32(10 + i)));
    const QByteArray path = server.prefix() + "/sync/memory.json";
    return atOnce(
        server, settings, QStringLiteral("8 clients x 60 sync PUT 2 MiB"), kClients, 60, -1,
        [&](int c, int i) { return request("PUT", path, bearers[c], bodies[size_t((c + i) % 4)]); });
}

// 8 clients of their own accounts at once, each POSTing a 20 MiB body to a model lane three times.
std::optional<Figures> lanes(Server& server, const Settings& settings) {
    constexpr int kClients = 8;
    const QList<QByteArray> bearers = server.makeAccounts(kClients);
    QByteArray body = R"({"model":"app-main","messages":[{"role":"user","content":")";
    const QByteArray end = R"("}],"max_tokens":16})";
    body += QByteArray(20 * kMiB - body.size() - end.size(), 'w') + end;
    const QByteArray path = server.prefix() + "/chat/completions";
    return atOnce(server, settings, QStringLiteral("8 at once x 3 lane POST 20 MiB"), kClients, 3, -1,
                  [&](int c, int) {
                      return request("POST", path, bearers[c], body,
                                     "Content-Type: application/json\r\nX-Tarvo-Lane: main\r\n");
                  });
}

// Clients at once, each on a keep-alive connection making requests that `make(client, i)` gives
// until --seconds have passed: requests/s, server CPU per request and the median and 99th
// percentile of the requests' times. Any answer outside 2xx counts in `failed`.
template <typename Make>
Figures timed(const Server& server, const Settings& settings, const QString& what, int clients,
              std::atomic<int>& failed, Make make) {
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const qint64 until = nowNs() + qint64(settings.seconds) * 1000000000;
    const Sample before = sample(server.pid());
    const qint64 started = nowNs();
    together(clients, [&](int c) {
        Connection connection(server.port());
        for (int i = 0; nowNs() < until; ++i) {
            const QByteArray text = make(c, i);
            const qint64 at = nowNs();
            if (connection.exchange(text) / 100 != 2)
                ++failed;
            times[size_t(c)].push_back(double(nowNs() - at) / 1e6);
        }
    });
    const double seconds = double(nowNs() - started) / 1e9;
    const Sample after = sample(server.pid());
    std::vector<double> all;
    for (const auto& some : times)
        all.insert(all.end(), some.begin(), some.end());
    return {{what + QStringLiteral(": requests/s"), double(all.size()) / seconds},
            {what + QStringLiteral(": server CPU ms per request"),
             1000 * (after.cpu - before.cpu) / double(qMax<size_t>(1, all.size()))},
            {what + QStringLiteral(": p50 ms"), percentile(all, 0.5)},
            {what + QStringLiteral(": p99 ms"), percentile(all, 0.99)},
            {what + QStringLiteral(": server waits per request"),
             double(after.switches - before.switches) / double(qMax<size_t>(1, all.size()))},
            {what + QStringLiteral(": main thread waits per request"),
             double(after.mainSwitches - before.mainSwitches) / double(qMax<size_t>(1, all.size()))},
            {what + QStringLiteral(": database thread waits per request"),
             double(after.databaseSwitches - before.databaseSwitches) / double(qMax<size_t>(1, all.size()))}};
}

std::optional<Figures> mixed(Server& server, const Settings& settings) {
    constexpr int kAccounts = 10;
    const QList<QByteArray> bearers = server.makeAccounts(kAccounts);
    QList<QPair<QByteArray, QByteArray>> files;
    const QList<QPair<const char*, qint64>> sizes{{"settings.json", 2},
                                                  {"usage.json", 4},
                                                  {"activity.json", 16},
                                                  {"chat.json", 32},
                                                  {"memory.json", 48}};
    for (const auto& [name, kib] : sizes)
        files.append({server.prefix() + "/sync/" + name, json(kib * 1024, quint32(kib))});
    QList<QPair<QByteArray, QByteArray>> memes;
    for (int i = 0; i < 8; ++i)
        memes.append({server.prefix() + "/sync/memes/Bench/m" + QByteArray::number(i) + ".png",
                      picture(40 * 1024 + i * 12 * 1024, quint32(100 + i))});
    std::atomic<int> errors = 0;
    // Every account's files once.
    together(kAccounts, [&](int a) {
        Connection connection(server.port());
        for (const auto& [path, body] : files + memes)
            errors += connection.exchange(request("PUT", path, bearers[a], body)) == 200 ? 0 : 1;
    });
    const QByteArray syncManifest = server.prefix() + "/sync/manifest";
    const QByteArray memeManifest = server.prefix() + "/sync/memes/manifest";
    // Each client's own sequence of the mix, the same for every binary.
    std::vector<std::mt19937> randoms;
    const auto make = [&](int c, int) {
        std::mt19937& random = randoms[size_t(c)];
        const QByteArray& bearer = bearers[c % kAccounts];
        const auto& file = files[qsizetype(random() % quint32(files.size()))];
        const auto& meme = memes[qsizetype(random() % quint32(memes.size()))];
        const int roll = int(random() % 100);
        if (roll < 25)
            return request("GET", file.first, bearer);
        if (roll < 45)
            return request("PUT", file.first, bearer, file.second);
        if (roll < 60)
            return request("GET", syncManifest, bearer);
        if (roll < 80)
            return request("GET", meme.first, bearer);
        if (roll < 90)
            return request("PUT", meme.first, bearer, meme.second);
        return request("GET", memeManifest, bearer);
    };
    Figures figures;
    for (const int clients : settings.clients) {
        randoms.clear();
        for (int c = 0; c < clients; ++c)
            randoms.emplace_back(quint32(1000 + c));
        // A second of the same mix first, so that the server's caches and heaps are warm.
        Settings warm = settings;
        warm.seconds = 1;
        timed(server, warm, QString(), clients, errors, make);
        const Figures some =
            timed(server, settings, QStringLiteral("mixed small load, %1 clients").arg(clients), clients,
                  errors, make);
        figures.insert(figures.end(), some.begin(), some.end());
    }
    figures.emplace_back(QStringLiteral("mixed small load: resident MiB after"), residentMiB(server.pid()));
    if (errors > 0)
        std::fprintf(stderr, "mixed: %d errors\n", errors.load());
    return errors == 0 ? std::optional(figures) : std::nullopt;
}

// Clients of accounts of their own, 1, 8 and 64 at once, each storing a 2 MiB sync file over and
// over for --seconds: stores/s, server CPU per store and the median and 99th percentile of a
// store's time.
std::optional<Figures> stores(Server& server, const Settings& settings) {
    constexpr int kMost = 64;
    const QList<QByteArray> bearers = server.makeAccounts(kMost);
    std::vector<QByteArray> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.push_back(json(2 * kMiB, quint32(20 + i)));
    const QByteArray path = server.prefix() + "/sync/memory.json";
    std::atomic<int> failed = 0;
    Figures figures;
    for (const int clients : {1, 8, kMost}) {
        const Figures some = timed(
            server, settings, QStringLiteral("sync PUT 2 MiB, %1 clients").arg(clients), clients, failed,
            [&](int c, int i) { return request("PUT", path, bearers[c], bodies[size_t((c + i) % 4)]); });
        figures.insert(figures.end(), some.begin(), some.end());
    }
    if (failed > 0)
        std::fprintf(stderr, "stores: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// Clients of accounts of their own, 1, 8 and 64 at once, each fetching a synced file over and over
// for --seconds on a warm process (it served the same fetches a second before): a 2 KiB one and a
// 2 MiB one, stored long enough before to be at rest. Fetches/s, server CPU per fetch, median and
// 99th percentile of a fetch's time.
std::optional<Figures> fetches(Server& server, const Settings& settings) {
    constexpr int kMost = 64;
    const QList<QByteArray> bearers = server.makeAccounts(kMost);
    const QByteArray large = server.prefix() + "/sync/memory.json";
    const QByteArray little = server.prefix() + "/sync/settings.json";
    for (int c = 0; c < kMost; ++c) {
        if (Connection(server.port())
                    .exchange(request("PUT", large, bearers[c], json(2 * kMiB, quint32(c)))) != 200 ||
            Connection(server.port())
                    .exchange(request("PUT", little, bearers[c], json(2 * 1024, quint32(c)))) != 200)
            return std::nullopt;
    }
    // Past the moment in which a file just stored is read whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::atomic<int> failed = 0;
    Figures figures;
    for (const auto& [what, path] : {std::pair{"2 KiB", little}, std::pair{"2 MiB", large}}) {
        for (const int clients : {1, 8, kMost}) {
            const auto make = [&](int c, int) { return request("GET", path, bearers[c]); };
            Settings warm = settings;
            warm.seconds = 1;
            timed(server, warm, QString(), clients, failed, make);
            const Figures some = timed(
                server, settings, QStringLiteral("sync GET %1 at rest, %2 clients").arg(what).arg(clients),
                clients, failed, make);
            figures.insert(figures.end(), some.begin(), some.end());
        }
    }
    if (failed > 0)
        std::fprintf(stderr, "fetches: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// Clients of accounts of their own, 8 and 64 at once (or --clients), each fetching a 2 KiB synced
// file at rest over and over for --seconds on a warm process: fetches/s, server CPU per fetch,
// median and 99th percentile of a fetch's time, and how often the server's threads waited.
std::optional<Figures> smallGets(Server& server, const Settings& settings) {
    const int most = *std::max_element(settings.clients.begin(), settings.clients.end());
    const QList<QByteArray> bearers = server.makeAccounts(most);
    const QByteArray little = server.prefix() + "/sync/settings.json";
    for (int c = 0; c < most; ++c) {
        if (Connection(server.port()).exchange(request("PUT", little, bearers[c], json(2 * 1024, quint32(c)))) !=
            200)
            return std::nullopt;
    }
    // Past the moment in which a file just stored is read whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::atomic<int> failed = 0;
    Figures figures;
    for (const int clients : settings.clients) {
        const auto make = [&](int c, int) { return request("GET", little, bearers[c]); };
        Settings warm = settings;
        warm.seconds = 1;
        timed(server, warm, QString(), clients, failed, make);
        const Figures some = timed(server, settings,
                                   QStringLiteral("sync GET 2 KiB at rest, %1 clients").arg(clients), clients,
                                   failed, make);
        figures.insert(figures.end(), some.begin(), some.end());
    }
    if (failed > 0)
        std::fprintf(stderr, "small-gets: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// Clients of accounts of their own, 8 and 64 at once (or --clients), each fetching its sync manifest
// (five files stored) over and over for --seconds on a keep-alive connection of a warm process:
// requests/s, server CPU per request, median and 99th percentile, and how often the threads waited.
std::optional<Figures> manifests(Server& server, const Settings& settings) {
    const int most = *std::max_element(settings.clients.begin(), settings.clients.end());
    const QList<QByteArray> bearers = server.makeAccounts(most);
    for (int c = 0; c < most; ++c) {
        for (const char* name : {"settings", "usage", "activity", "chat", "memory"}) {
            const QByteArray path = server.prefix() + "/sync/" + name + ".json";
            if (Connection(server.port())
                    .exchange(request("PUT", path, bearers[c], json(2 * 1024, quint32(c)))) != 200)
                return std::nullopt;
        }
    }
    const QByteArray manifest = server.prefix() + "/sync/manifest";
    std::atomic<int> failed = 0;
    Figures figures;
    for (const int clients : settings.clients) {
        const auto make = [&](int c, int) { return request("GET", manifest, bearers[c]); };
        Settings warm = settings;
        warm.seconds = 1;
        timed(server, warm, QString(), clients, failed, make);
        const Figures some = timed(server, settings, QStringLiteral("sync manifest, %1 clients").arg(clients),
                                   clients, failed, make);
        figures.insert(figures.end(), some.begin(), some.end());
    }
    if (failed > 0)
        std::fprintf(stderr, "manifests: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// What a process has read through read calls so far (files and sockets alike): calls and bytes.
std::pair<qint64, qint64> readsOf(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    std::pair<qint64, qint64> reads;
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("syscr:"))
                reads.first = line.mid(6).trimmed().toLongLong();
            else if (line.startsWith("rchar:"))
                reads.second = line.mid(6).trimmed().toLongLong();
        }
    }
    return reads;
}

// The sync manifests of accounts whose five files are 32 KiB and 200 KiB, more of them than
// SQLite's page cache holds, fetched by --clients clients each for --seconds, each client going
// through all the accounts.
std::optional<Figures> largeManifests(Server& server, const Settings& settings) {
    const QByteArray manifest = server.prefix() + "/sync/manifest";
    std::atomic<int> failed = 0;
    Figures figures;
    for (const auto& [kib, accounts] : {std::pair(32, 64), std::pair(200, 16)}) {
        const QList<QByteArray> bearers = server.makeAccounts(accounts);
        std::atomic<int> refused = 0;
        together(8, [&](int t) {
            Connection connection(server.port());
            for (int a = t; a < accounts; a += 8) {
                for (const char* name : {"settings", "usage", "activity", "chat", "memory"}) {
                    const QByteArray path = server.prefix() + "/sync/" + name + ".json";
                    if (connection.exchange(request("PUT", path, bearers[a],
                                                    picture(kib * 1024, quint32(a * 8 + name[0])))) != 200)
                        ++refused;
                }
            }
        });
        if (refused > 0)
            return std::nullopt;
        for (const int clients : settings.clients) {
            std::atomic<qint64> made = 0;
            // Each client goes through every account in turn, whatever their number.
            const auto make = [&, clients = clients](int c, int i) {
                ++made;
                return request("GET", manifest, bearers[(c + i * clients) % accounts]);
            };
            Settings warm = settings;
            warm.seconds = 1;
            timed(server, warm, QString(), clients, failed, make);
            const QString what = QStringLiteral("sync manifest, %1 x 5 files of %2 KiB, %3 clients")
                                     .arg(accounts)
                                     .arg(kib)
                                     .arg(clients);
            const auto before = readsOf(server.pid());
            made = 0;
            Figures some = timed(server, settings, what, clients, failed, make);
            const auto after = readsOf(server.pid());
            const double done = double(made.load());
            some.emplace_back(what + QStringLiteral(": read calls per manifest"),
                              double(after.first - before.first) / qMax(1.0, done));
            some.emplace_back(what + QStringLiteral(": KiB read per manifest"),
                              double(after.second - before.second) / 1024 / qMax(1.0, done));
            figures.insert(figures.end(), some.begin(), some.end());
        }
    }
    if (failed > 0)
        std::fprintf(stderr, "large-manifests: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// Clients of accounts of their own, 1, 8 and 64 at once, each cycling the sync manifest, a 2 KiB
// settings file stored and that file read back, and a 40 KiB meme read, for --seconds.
std::optional<Figures> small(Server& server, const Settings& settings) {
    const QList<QByteArray> bearers = server.makeAccounts(64);
    const QByteArray manifest = server.prefix() + "/sync/manifest";
    const QByteArray file = server.prefix() + "/sync/settings.json";
    const QByteArray body = json(2 * 1024, 5);
    const QByteArray meme = memePath(server, 0);
    Figures figures;
    for (const QByteArray& bearer : bearers) {
        if (Connection(server.port()).exchange(request("PUT", meme, bearer, picture(40 * 1024, 6))) != 200)
            return std::nullopt;
    }
    std::atomic<int> failed = 0;
    for (const int clients : {1, 8, 64}) {
        const Figures some = timed(
            server, settings, QStringLiteral("small, %1 client%2").arg(clients).arg(clients > 1 ? "s" : ""),
            clients, failed, [&](int c, int i) {
                switch (i % 4) {
                case 0:
                    return request("GET", manifest, bearers[c]);
                case 1:
                    return request("PUT", file, bearers[c], body);
                case 2:
                    return request("GET", file, bearers[c]);
                default:
                    return request("GET", meme, bearers[c]);
                }
            });
        figures.insert(figures.end(), some.begin(), some.end());
    }
    const int wrong = failed;
    if (wrong > 0)
        std::fprintf(stderr, "small: %d failed\n", wrong);
    return wrong == 0 ? std::optional(figures) : std::nullopt;
}

// Clients that ask for an 8 MiB meme and read nothing, 40 and then 200 of them on a fresh process,
// and honest downloads of a 2 MiB sync file and an 8 MiB meme beside them, one after another:
// the median time of each alone and beside them, and the most the server is resident.
std::optional<Figures> stalled(Server& server, const Settings&) {
    const QByteArray bearer = server.makeAccounts(1).value(0);
    const QByteArray sync = server.prefix() + "/sync/memory.json";
    if (!storeMemes(server, bearer, 1) ||
        Connection(server.port()).exchange(request("PUT", sync, bearer, json(2 * kMiB, 9))) != 200)
        return std::nullopt;
    server.setLimits({{QStringLiteral("connectionsPerAddress"), 1000}});
    Figures figures;
    int wrong = 0;
    const auto medianOf = [&](const QByteArray& path, qint64 size) {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            QByteArray body;
            const qint64 at = nowNs();
            if (Connection(server.port()).exchange(request("GET", path, bearer), &body) != 200 ||
                body.size() != size)
                ++wrong;
            times.push_back(double(nowNs() - at) / 1e6);
        }
        return percentile(times, 0.5);
    };
    for (const int count : {40, 200}) {
        // A fresh process: what came before counts for nothing here.
        server.stop();
        if (!server.start())
            return std::nullopt;
        const QString what = QStringLiteral("%1 stalled 8 MiB meme GETs").arg(count);
        const double syncAlone = medianOf(sync, 2 * kMiB);
        const double memeAlone = medianOf(memePath(server, 0), 8 * kMiB);
        std::vector<std::unique_ptr<Connection>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Connection>(server.port(), true));
            if (!clients.back()->send(request("GET", memePath(server, 0), bearer)))
                ++wrong;
        }
        // Until every stalled answer has begun.
        const qint64 until = nowNs() + qint64(30) * 1000000000;
        while (nowNs() < until &&
               !std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->waiting() > 0; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double syncBeside = 0;
        double memeBeside = 0;
        const double most = mostResidentWhile(server.pid(), [&] {
            syncBeside = medianOf(sync, 2 * kMiB);
            memeBeside = medianOf(memePath(server, 0), 8 * kMiB);
        });
        figures.emplace_back(what + QStringLiteral(": 2 MiB sync GET alone, ms"), syncAlone);
        figures.emplace_back(what + QStringLiteral(": 2 MiB sync GET beside, ms"), syncBeside);
        figures.emplace_back(what + QStringLiteral(": 8 MiB meme GET alone, ms"), memeAlone);
        figures.emplace_back(what + QStringLiteral(": 8 MiB meme GET beside, ms"), memeBeside);
        figures.emplace_back(what + QStringLiteral(": resident MiB most"), most);
        figures.emplace_back(what + QStringLiteral(": resident MiB peak"),
                             residentMiB(server.pid(), "VmHWM:"));
    }
    if (wrong > 0)
        std::fprintf(stderr, "stalled: %d failed\n", wrong);
    return wrong == 0 ? std::optional(figures) : std::nullopt;
}

// The sign-in provider of the sign-in case, served by an event loop on a thread of its own, so that
// the clients wait on the server while the provider answers it.
class ProviderThread {
public:
    ProviderThread() {
        m_thread = std::thread([this] {
            // The loop first: it gives the thread the event dispatcher the provider's sockets need.
            QEventLoop loop;
            const SystemClock clock;
            test::FakeOpenIDProvider provider(clock);
            {
                const std::lock_guard lock(m_mutex);
                m_settings = provider.providersSetting(QStringLiteral("google"));
                m_loop = &loop;
            }
            m_ready.notify_all();
            loop.exec();
        });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_loop != nullptr; });
    }
    ~ProviderThread() {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread.join();
    }
    ProviderThread(const ProviderThread&) = delete;
    ProviderThread& operator=(const ProviderThread&) = delete;
    QJsonObject settings() const { return m_settings; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QEventLoop* m_loop = nullptr;
    QJsonObject m_settings;
    std::thread m_thread;
};

// Started by the first sign-in case and ended before the application is.
std::unique_ptr<ProviderThread> g_provider;

// The value of header `name` in a head as it came (empty when it has none).
QByteArray headerIn(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// The head of the answer to `request` on a connection of its own to 127.0.0.1:`port`.
QByteArray headOf(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray bytes;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        for (ssize_t n; !bytes.contains("\r\n\r\n") && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes.left(bytes.indexOf("\r\n\r\n"));
}

// One whole browser sign-in as an app starts it; false when a step did not answer as it should.
bool signInOnce(quint16 port, const QByteArray& prefix) {
    const QByteArray state = Pkce::makeState().toLatin1();
    const QByteArray verifier = Pkce::makeVerifier().toLatin1();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    Connection server(port);
    QByteArray head;
    QByteArray body;
    if (server.exchange("GET " + prefix + "/auth/signin/google?src=app&state=" + state +
                            "&code_challenge=" + Pkce::challenge(QString::fromLatin1(verifier)).toLatin1() +
                            "&code_challenge_method=S256 HTTP/1.1\r\n" + host + "\r\n",
                        &body, &head) /
            100 !=
        3)
        return false;
    const QByteArray cookie = headerIn(head, "set-cookie").split(';').value(0);
    const QUrl authorize(QString::fromLatin1(headerIn(head, "location")));
    // The provider's redirect: its head is all that is read.
    head = headOf(quint16(authorize.port()),
                  "GET " + authorize.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                      " HTTP/1.1\r\nHost: " + authorize.authority().toLatin1() + "\r\n\r\n");
    if (!head.startsWith("HTTP/1.1 302"))
        return false;
    const QUrl callback(QString::fromLatin1(headerIn(head, "location")));
    if (server.exchange("GET " + callback.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                            " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n",
                        &body, &head) /
            100 !=
        3)
        return false;
    const QUrlQuery handoff(QUrl(QString::fromLatin1(headerIn(head, "location"))));
    const QByteArray exchange =
        QJsonDocument(QJsonObject{{QStringLiteral("code"), handoff.queryItemValue(QStringLiteral("code"))},
                                  {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}})
            .toJson(QJsonDocument::Compact);
    if (server.exchange("POST " + prefix + "/auth/exchange HTTP/1.1\r\n" + host +
                            "Content-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(exchange.size()) + "\r\n\r\n" + exchange,
                        &body) != 200)
        return false;
    return body.contains("sessionToken");
}

// The whole browser sign-in through a fake provider, 1 and 8 clients at once (or --clients), each
// signing in over and over for --seconds: sign-ins/s, server CPU per sign-in, median and 99th
// percentile of a sign-in, and resident memory before and after.
std::optional<Figures> signIns(Server& server, const Settings& settings) {
    if (g_tls) {
        std::fprintf(stderr, "sign-ins: plain HTTP only\n");
        return std::nullopt;
    }
    if (!g_provider)
        g_provider = std::make_unique<ProviderThread>();
    server.setProviders(g_provider->settings());
    server.setLimits(QJsonObject{{QStringLiteral("authRequestsPerMinute"), 1000000}});
    server.stop();
    if (!server.start())
        return std::nullopt;
    std::atomic<int> failed = 0;
    Figures figures;
    // A first sign-in loads the provider's keys.
    if (!signInOnce(server.port(), server.prefix()))
        return std::nullopt;
    figures.emplace_back(QStringLiteral("sign-in: resident MiB before"), residentMiB(server.pid()));
    for (const int clients : settings.clients) {
        const QString what = QStringLiteral("sign-in, %1 clients").arg(clients);
        std::vector<std::vector<double>> times(static_cast<size_t>(clients));
        const qint64 until = nowNs() + qint64(settings.seconds) * 1000000000;
        const Sample before = sample(server.pid());
        const qint64 started = nowNs();
        together(clients, [&](int c) {
            while (nowNs() < until) {
                const qint64 at = nowNs();
                if (!signInOnce(server.port(), server.prefix()))
                    ++failed;
                times[size_t(c)].push_back(double(nowNs() - at) / 1e6);
            }
        });
        const double seconds = double(nowNs() - started) / 1e9;
        const Sample after = sample(server.pid());
        std::vector<double> all;
        for (const auto& some : times)
            all.insert(all.end(), some.begin(), some.end());
        figures.emplace_back(what + QStringLiteral(": sign-ins/s"), double(all.size()) / seconds);
        figures.emplace_back(what + QStringLiteral(": server CPU ms per sign-in"),
                             1000 * (after.cpu - before.cpu) / double(qMax<size_t>(1, all.size())));
        figures.emplace_back(what + QStringLiteral(": p50 ms"), percentile(all, 0.5));
        figures.emplace_back(what + QStringLiteral(": p99 ms"), percentile(all, 0.99));
        figures.emplace_back(what + QStringLiteral(": resident MiB after"), residentMiB(server.pid()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(settings.quiet));
    figures.emplace_back(QStringLiteral("sign-in: resident MiB after a quiet spell"),
                         residentMiB(server.pid()));
    if (failed > 0)
        std::fprintf(stderr, "sign-ins: %d failed\n", failed.load());
    return failed == 0 ? std::optional(figures) : std::nullopt;
}

// The temporary PostgreSQL cluster of the postgres test label, for as long as it lives.
class Cluster {
public:
    explicit Cluster(QTemporaryDir& folder) : m_state(folder.filePath(QStringLiteral("postgres.state"))) {
        m_running = QProcess::execute(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER),
                                      {QStringLiteral("start"), m_state}) == 0;
        if (m_running)
            qputenv("WOBBLEFEN_TEST_PG_STATE", m_state.toLocal8Bit());
    }
    ~Cluster() {
        if (m_running)
            QProcess::execute(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER), {QStringLiteral("stop"), m_state});
    }
    bool running() const { return m_running; }

private:
    QString m_state;
    bool m_running = false;
};

using Case = std::optional<Figures> (*)(Server&, const Settings&);

struct Named {
    const char* name;
    Case run;
    bool lane = false;
};

const Named kCases[] = {{"mixed", mixed},
                        {"meme-put", memePut},
                        {"meme-get", memeGet},
                        {"sync-put", syncPut},
                        {"lane", lane, true},
                        {"downloads", downloads},
                        {"sync-gets", syncGets},
                        {"meme-gets", memeGets},
                        {"uploads", uploads},
                        {"lanes", lanes, true},
                        {"small", small},
                        {"stalled", stalled},
                        {"stores", stores},
                        {"fetches", fetches},
                        {"small-gets", smallGets},
                        {"manifests", manifests},
                        {"large-manifests", largeManifests},
                        {"sign-ins", signIns}};

QString range(std::vector<double> values) {
    if (values.empty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    const auto number = [](double v) { return QString::number(v, 'f', v >= 100 ? 0 : v >= 10 ? 1 : 2); };
    if (values.size() == 1)
        return number(median);
    return QStringLiteral("%1 (%2-%3)").arg(number(median), number(values.front()), number(values.back()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QStringList engines{QStringLiteral("sqlite"), QStringLiteral("postgres")};
    QStringList cases;
    for (const Named& named : kCases)
        cases.append(QString::fromLatin1(named.name));
    Settings settings;
    QList<Binary> binaries;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--rounds")) {
            rounds = value.toInt(), ++i;
        } else if (argument == QLatin1String("--engines")) {
            engines = value.split(u','), ++i;
        } else if (argument == QLatin1String("--cases")) {
            cases = value.split(u','), ++i;
        } else if (argument == QLatin1String("--seconds")) {
            settings.seconds = value.toInt(), ++i;
        } else if (argument == QLatin1String("--quiet")) {
            settings.quiet = value.toInt(), ++i;
        } else if (argument == QLatin1String("--clients")) {
            settings.clients.clear();
            for (const QString& count : value.split(u','))
                settings.clients.push_back(qMax(1, count.toInt()));
            ++i;
        } else if (argument == QLatin1String("--tls")) {
            g_tls = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(g_tls, SSL_VERIFY_NONE, nullptr);
        } else if (argument.contains(u'=') && !argument.startsWith(u'-')) {
            binaries.append({argument.section(u'=', 0, 0), argument.section(u'=', 1)});
        } else {
            std::fprintf(stderr,
                         "usage: server_cost_bench [--rounds N] [--engines sqlite,postgres] [--cases %s] "
                         "[--seconds N] [--quiet N] [--clients N,...] [--tls] "
                         "[name=/path/to/wobblefen-server ...]\n",
                         qPrintable(cases.join(u',')));
            return 2;
        }
    }
    if (binaries.isEmpty())
        binaries.append({QStringLiteral("new"), QStringLiteral(WOBBLEFEN_SERVER_BINARY)});
    if (rounds <= 0 || settings.seconds <= 0 || settings.quiet < 0)
        return 2;

    QTemporaryDir folder;
    std::unique_ptr<Cluster> cluster;
    if (engines.contains(QLatin1String("postgres"))) {
        cluster = std::make_unique<Cluster>(folder);
        if (!cluster->running()) {
            std::fprintf(stderr, "the PostgreSQL cluster did not start\n");
            return 1;
        }
    }
    ModelService models;
    // Figures by engine, then figure, then binary: one value per round.
    std::map<QString, std::vector<std::pair<QString, std::map<QString, std::vector<double>>>>> table;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& engine : std::as_const(engines)) {
            for (const Named& named : kCases) {
                if (!cases.contains(QLatin1String(named.name)))
                    continue;
                for (qsizetype b = 0; b < binaries.size(); ++b) {
                    const Binary& binary = binaries[(b + round) % binaries.size()];
                    Server server(binary,
                                  engine == QLatin1String("postgres") ? Engine::postgres : Engine::sqlite,
                                  folder, named.lane ? models.port() : 0);
                    std::optional<Figures> figures;
                    if (server.start())
                        figures = named.run(server, settings);
                    if (!figures) {
                        ++failures;
                        std::printf("round %d %s %s %s: FAILED\n", round + 1, qPrintable(engine), named.name,
                                    qPrintable(binary.name));
                        continue;
                    }
                    auto& rows = table[engine];
                    for (const auto& [what, value] : *figures) {
                        auto row = std::find_if(rows.begin(), rows.end(),
                                                [&](const auto& r) { return r.first == what; });
                        if (row == rows.end())
                            row = rows.insert(rows.end(), {what, {}});
                        row->second[binary.name].push_back(value);
                        std::printf("round %d %-8s %-6s %-60s %10.2f\n", round + 1, qPrintable(engine),
                                    qPrintable(binary.name), qPrintable(what), value);
                    }
                    std::fflush(stdout);
                }
            }
        }
    }

    std::printf("\nmedian of %d rounds (least-most)\n", rounds);
    for (const QString& engine : std::as_const(engines)) {
        std::printf("\n%-64s", qPrintable(engine));
        for (const Binary& binary : std::as_const(binaries))
            std::printf(" | %-24s", qPrintable(binary.name));
        std::printf("\n");
        for (const auto& [what, values] : table[engine]) {
            std::printf("%-64s", qPrintable(what));
            for (const Binary& binary : std::as_const(binaries)) {
                const auto found = values.find(binary.name);
                std::printf(" | %-24s",
                            qPrintable(range(found == values.end() ? std::vector<double>() : found->second)));
            }
            std::printf("\n");
        }
    }
    g_provider.reset();
    return failures == 0 ? 0 : 1;
}
