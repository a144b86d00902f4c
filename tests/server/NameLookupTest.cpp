// The names the server binary looks up (the model service's, the sign-in providers'), where the
// system gives it no thread for a lookup (a pids cgroup at the threads it starts with) and where
// the resolver is slow, holds a name or fails it (a preloaded getaddrinfo), and the addresses it
// connects to, where the first drops packets. A name's waiters share its lookups, two at most at
// once; a name held or failed holds nothing of another; a failed lookup fails its requests when it
// fails; a lookup no thread can be had for is refused at once (503 with Retry-After), lane and
// sign-in alike; an address that drops costs a moment; SIGTERM ends the server within its grace
// whatever lookups are under way, and the server never has more threads than the README counts.
// Clients that leave at any step of the exchange with the service (lookup, connecting, TLS
// handshake, head, body; a sign-in's key fetch) leave no socket open in the server and no
// connection at the service; a name with many silent addresses holds a few attempts a request; an
// address that connects and then fails holds no later request, and the log names it; one account's
// flood of lanes leaves another account's lanes their attempts; with no descriptor left a lane and a
// sign-in are answered 503 with Retry-After; and the log says why a provider could not be reached,
// naming the peer that answered.
#include "ServerProcess.h"
#include "StorageHelpers.h"
#include "TlsCertificate.h"
#include "TlsFront.h"

#include "server/outbound/AddressRace.h"
#include "server/outbound/HostLookups.h"

#include "support/FakeModelServer.h"
#include "support/FakeOpenIDProvider.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace name_lookups {

constexpr int kConnections = 2;
constexpr int kGraceSeconds = 3;
// What the README counts: the server's own thread, one for each database connection, the database
// watch and two that give memory back at start; then up to four work threads and two lookup threads
// for each name (every service here is on one).
constexpr int kThreadsAtStart = 4 + kConnections;
constexpr int kMostThreads = kThreadsAtStart + 4 + 2;

// A SQLite file with one signed-in account.
struct SqliteFile {
    SqliteFile() {
        config.engine = server::DatabaseConfig::Engine::sqlite;
        config.path = folder.filePath(QStringLiteral("server.sqlite"));
        bearer = signedInBearer(config);
    }
    QTemporaryDir folder;
    server::DatabaseConfig config;
    QByteArray bearer;
};

int threadsOf(qint64 pid) {
    return int(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The threads of a server that has just started, once their number holds still.
int settledThreadsOf(qint64 pid) {
    int threads = threadsOf(pid);
    for (int still = 0, rounds = 0; still < 3 && rounds < 50; ++rounds) {
        QTest::qWait(50);
        const int now = threadsOf(pid);
        still = now == threads ? still + 1 : 0;
        threads = now;
    }
    return threads;
}

bool writeFile(const QString& path, const QByteArray& value) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, value.constData(), size_t(value.size())) == value.size();
    ::close(fd);
    return written;
}

// A pids cgroup of the test's own (cgroup v2 at /sys/fs/cgroup, or v1's pids hierarchy), removed at
// its end; whatever is left in it goes back to its parent first.
class PidsCgroup {
public:
    PidsCgroup() {
        static int made = 0;
        const QString unified = QStringLiteral("/sys/fs/cgroup");
        QFile controllers(unified + QStringLiteral("/cgroup.controllers"));
        if (controllers.open(QIODevice::ReadOnly) &&
            controllers.readAll().simplified().split(' ').contains("pids")) {
            // The root's children get the controller; asking again is harmless.
            writeFile(unified + QStringLiteral("/cgroup.subtree_control"), "+pids");
            m_parent = unified;
        } else if (QFile::exists(QStringLiteral("/sys/fs/cgroup/pids/cgroup.procs"))) {
            m_parent = QStringLiteral("/sys/fs/cgroup/pids");
        } else {
            m_unavailable =
                "no pids cgroup (neither cgroup v2 at /sys/fs/cgroup nor v1 at /sys/fs/cgroup/pids)";
            return;
        }
        m_path = m_parent + QStringLiteral("/wobblefen-test-%1-%2").arg(::getpid()).arg(++made);
        if (!QDir().mkdir(m_path) || !QFile::exists(m_path + QStringLiteral("/pids.max"))) {
            m_unavailable = "cannot make a pids cgroup under " + m_parent.toStdString() + " (needs root)";
            QDir().rmdir(m_path);
            m_path.clear();
        }
    }
    ~PidsCgroup() {
        if (m_path.isEmpty())
            return;
        QFile procs(m_path + QStringLiteral("/cgroup.procs"));
        if (procs.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : procs.readAll().split('\n')) {
                if (!pid.isEmpty())
                    writeFile(m_parent + QStringLiteral("/cgroup.procs"), pid);
            }
        }
        QDir().rmdir(m_path);
    }
    PidsCgroup(const PidsCgroup&) = delete;
    PidsCgroup& operator=(const PidsCgroup&) = delete;

    // Why there is none; empty when there is.
    const std::string& unavailable() const { return m_unavailable; }
    bool setMax(const QByteArray& tasks) { return writeFile(m_path + QStringLiteral("/pids.max"), tasks); }
    bool take(qint64 pid) {
        return writeFile(m_path + QStringLiteral("/cgroup.procs"), QByteArray::number(pid));
    }

private:
    QString m_parent;
    QString m_path;
    std::string m_unavailable;
};

// The model service, in this process: every request is answered with a short stream.
class ModelService {
public:
    ModelService() {
        m_service.http().setHandler([](const RecordedRequest&) {
            return SseTranscript().text(QStringLiteral("hello")).usage(3, 1).done().response();
        });
    }
    quint16 port() { return m_service.http().port(); }
    int requests() const { return int(m_service.requests().size()); }

private:
    FakeModelServer m_service;
};

// A certificate for a name and a folder of trusted certificates that holds only it, named as
// OpenSSL looks certificates up in a folder.
struct ServiceCertificate {
    explicit ServiceCertificate(const QByteArray& name) {
        writeSelfSignedCertificate(path(), keyPath(), name);
        QFile pem(path());
        pem.open(QIODevice::ReadOnly);
        const QByteArray bytes = pem.readAll();
        BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        const QString hashed = QString::asprintf("%08lx.0", X509_subject_name_hash(certificate));
        X509_free(certificate);
        BIO_free(bio);
        QDir(folder.path()).mkdir(QStringLiteral("trusted"));
        QFile::copy(path(), trusted() + u'/' + hashed);
    }
    QString path() const { return folder.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return folder.filePath(QStringLiteral("key.pem")); }
    QString trusted() const { return folder.filePath(QStringLiteral("trusted")); }

    QTemporaryDir folder;
};

// The model service as the server reaches it: by `host`, plain or through TLS with a certificate
// for that name.
struct ReachedService {
    ReachedService(const QByteArray& host, bool tls) : certificate(host) {
        if (tls)
            front.emplace(service.port(), certificate.path(), certificate.keyPath());
        baseUrl = QStringLiteral("%1://%2:%3/v1")
                      .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), QString::fromLatin1(host))
                      .arg(tls ? front->port() : service.port());
    }
    ModelService service;
    const ServiceCertificate certificate;
    std::optional<TlsFront> front;
    QString baseUrl;
};

// In the server's process before it starts: a mount namespace of its own in which each system file
// or folder named is the test's (a file bound over another), as an operator's machine has them.
std::function<void()> inOwnMounts(const QList<QPair<QString, const char*>>& binds) {
    QList<QPair<QByteArray, QByteArray>> paths;
    for (const auto& [source, target] : binds)
        paths.append({QFile::encodeName(source), QByteArray(target)});
    return [paths] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(125);
        for (const auto& [source, target] : paths) {
            if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(125);
        }
    };
}

// The system's certificate folder holds only `trusted`, as an operator's machine trusts a real
// service.
std::function<void()> trustingOnly(const QString& trusted) {
    return inOwnMounts({{trusted, "/etc/ssl/certs"}});
}

// Settings of the server's own: its model service at `baseUrl`, and what else is given.
QJsonObject withModels(const QString& baseUrl, int laneTimeoutSeconds, QJsonObject settings = {}) {
    settings.insert(QStringLiteral("models"),
                    QJsonObject{{QStringLiteral("baseUrl"), baseUrl},
                                {QStringLiteral("main"), QStringLiteral("up-main")},
                                {QStringLiteral("laneTimeoutSeconds"), laneTimeoutSeconds}});
    return settings;
}

const QJsonObject kLimits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}};
const QJsonObject kDatabase{{QStringLiteral("connections"), kConnections}};

// Environment variables set while a server process starts, then as they were.
class ChildEnvironment {
public:
    void set(const char* name, const QByteArray& value) {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    }
    ~ChildEnvironment() {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    QList<QPair<const char*, std::optional<QByteArray>>> m_saved;
};

// While it lives, servers that start look `name` up through a resolver that holds the first
// `lookups` lookups of it (0: all of them) for `ms` (40 s unless given).
class HeldResolver : public ChildEnvironment {
public:
    HeldResolver(const QByteArray& name, int lookups, int ms = 40000) {
        set("LD_PRELOAD", WOBBLEFEN_HELD_RESOLVER);
        set("WOBBLEFEN_HELD_NAME", name);
        set("WOBBLEFEN_HELD_MS", QByteArray::number(ms));
        if (lookups > 0)
            set("WOBBLEFEN_HELD_LOOKUPS", QByteArray::number(lookups));
        // A sanitized server otherwise refuses a library loaded before its runtime.
        QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        set("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    }
};

// One request on a connection of its own, read until the server closes it.
struct Answer {
    int status = 0;
    bool retryAfter = false;
    qint64 ms = 0;
    QByteArray body;
};

QByteArray laneRequest(const QByteArray& bearer) {
    const QByteArray body =
        R"({"model":"app-main","stream":true,"messages":[{"role":"user","content":"hi"}]})";
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
           "\r\nX-Tarvo-Lane: main\r\nContent-Type: application/json\r\nConnection: "
           "close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

Answer parse(const QByteArray& bytes, qint64 ms) {
    Answer answer;
    answer.ms = ms;
    if (bytes.startsWith("HTTP/1.1 "))
        answer.status = bytes.mid(9, 3).toInt();
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    answer.retryAfter = bytes.left(headEnd).toLower().contains("\r\nretry-after: ");
    answer.body = headEnd < 0 ? QByteArray() : bytes.mid(headEnd + 4);
    return answer;
}

// On the test's thread, whose event loop serves the fake services meanwhile.
Answer exchange(quint16 port, const QByteArray& request, int timeoutMs) {
    QElapsedTimer took;
    took.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray bytes;
    // An answer cut short by the time shows as such in its status.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs));
    bytes += socket.readAll();
    return parse(bytes, took.elapsed());
}

// On a thread of its own, blocking.
Answer blockingExchange(quint16 port, const QByteArray& request) {
    QElapsedTimer took;
    took.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{30, 0};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            bytes.append(buffer, n);
    }
    ::close(fd);
    return parse(bytes, took.elapsed());
}

std::string describe(const Answer& answer) {
    return std::to_string(answer.status) + (answer.retryAfter ? " with Retry-After" : "") + " after " +
           std::to_string(answer.ms) + " ms";
}

// SIGTERM; how long the server took to end (-1: it did not within grace + 10 s).
qint64 stopped(ServerProcess& server) {
    QElapsedTimer took;
    took.start();
    server.signal(SIGTERM);
    if (!server.waitEnded((kGraceSeconds + 10) * 1000))
        return -1;
    return took.elapsed();
}

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The binary runs over SQLite either way.
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
    }
};

// A sign-in provider on 127.0.0.1, named `localhost` in the server's settings.
QJsonObject providerSettings(const FakeOpenIDProvider& provider) {
    const server::ProviderConfig config = provider.config(QStringLiteral("google"));
    const auto byName = [](QUrl url) {
        url.setHost(QStringLiteral("localhost"));
        return url.toString();
    };
    return QJsonObject{
        {QStringLiteral("google"),
         QJsonObject{{QStringLiteral("issuer"), config.issuer},
                     {QStringLiteral("authorizationEndpoint"), byName(config.authorizationEndpoint)},
                     {QStringLiteral("tokenEndpoint"), byName(config.tokenEndpoint)},
                     {QStringLiteral("jwksUri"), byName(config.jwksUri)},
                     {QStringLiteral("clientId"), config.clientId},
                     {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}}}};
}

QByteArray signInRequest(const QByteArray& idToken) {
    const QByteArray body = R"({"idToken":")" + idToken + R"("})";
    return "POST /v1/auth/google HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nConnection: "
           "close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST_F(NameLookupTest, UnderATaskLimitALaneOrSignInByNameIsRefusedAtOnceAndServedOnceRoomIsBack) {
    if (const PidsCgroup probe; !probe.unavailable().empty())
        GTEST_SKIP() << probe.unavailable();
    const bool mayMount = ::geteuid() == 0;
    const struct {
        const char* host;
        bool tls;
        // Tasks the cgroup allows beyond the threads the server started with.
        int room;
        // The first lane's status: the lane body's work takes the one task there is, so a name
        // finds none to be looked up on; with none, the work itself is refused. A sign-in's body
        // is read on the event loop: its lookup takes the one task there is.
        int first;
        bool signIn = false;
    } rows[] = {
        {"localhost", false, 1, 503},       {"127.0.0.1", false, 1, 200},       {"localhost", false, 0, 503},
        {"127.0.0.1", false, 0, 503},       {"localhost", true, 1, 503},        {"127.0.0.1", true, 1, 200},
        {"localhost", false, 0, 503, true}, {"localhost", false, 1, 200, true},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(row.signIn ? "a sign-in to " : "a lane to ") + row.host +
                                 (row.tls ? " over TLS" : "") + ", threads at start + " +
                                 std::to_string(row.room);
        SCOPED_TRACE(name);
        if (row.tls && !mayMount) {
            std::cout << "[ skipped  ] " << name << ": trusting the service's certificate needs root\n";
            continue;
        }
        ReachedService reached(row.host, row.tls);
        ModelService& service = reached.service;
        const QString& baseUrl = reached.baseUrl;
        const ServiceCertificate& certificate = reached.certificate;
        const SqliteFile file;
        const SystemClock clock;
        FakeOpenIDProvider provider(clock);
        QJsonObject settings = withModels(baseUrl, 20);
        settings.insert(QStringLiteral("providers"), providerSettings(provider));
        const QByteArray request =
            row.signIn ? signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId))
                       : laneRequest(file.bearer);
        ServerProcess server(file.config, kLimits, kDatabase, settings,
                             row.tls ? trustingOnly(certificate.trusted()) : std::function<void()>());
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const qint64 pid = server.process().processId();
        const int threads = settledThreadsOf(pid);
        EXPECT_EQ(threads, kThreadsAtStart);
        PidsCgroup group;
        ASSERT_TRUE(group.setMax(QByteArray::number(threads + row.room)));
        ASSERT_TRUE(group.take(pid));

        const Answer first = exchange(server.port(), request, 30000);
        EXPECT_EQ(first.status, row.first) << first.body.left(300).toStdString();
        if (first.status == 503) {
            EXPECT_TRUE(first.retryAfter);
        }
        // Before, a lookup that got no thread never ended: 504 at the lane's deadline (20 s).
        EXPECT_LT(first.ms, 5000);

        // Room again: the next lane to that name goes through.
        ASSERT_TRUE(group.setMax("max"));
        const Answer second = exchange(server.port(), request, 30000);
        EXPECT_EQ(second.status, 200) << second.body.left(300).toStdString();
        EXPECT_TRUE(second.body.contains(row.signIn ? "sessionToken" : "hello"));
        EXPECT_LT(second.ms, 5000);
        EXPECT_EQ(service.requests(), row.signIn ? 0 : (first.status == 200) + (second.status == 200));

        const qint64 end = stopped(server);
        std::cout << "[ figures  ] " << name << " (" << threads << " threads at start): first "
                  << describe(first) << ", once room is back " << describe(second)
                  << "; SIGTERM ended it after " << end << " ms\n";
        EXPECT_GE(end, 0) << server.log().toStdString();
        EXPECT_LT(end, (kGraceSeconds + 3) * 1000);
        EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.process().exitCode(), 0);
    }
}

TEST_F(NameLookupTest, ALookupTheResolverHoldsFailsAtTheDeadlineHoldsNoLaterLaneAndNoStop) {
    constexpr int kLaneTimeoutSeconds = 3;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        if (tls && ::geteuid() != 0) {
            std::cout << "[ skipped  ] over TLS: trusting the service's certificate needs root\n";
            continue;
        }
        ReachedService reached("localhost", tls);
        const QString& baseUrl = reached.baseUrl;
        const ServiceCertificate& certificate = reached.certificate;
        const SqliteFile file;
        std::unique_ptr<ServerProcess> server;
        {
            // Its first lookup of the name waits 40 s; the rest are answered at once.
            const HeldResolver resolver("localhost", 1);
            server = std::make_unique<ServerProcess>(
                file.config, kLimits, kDatabase, withModels(baseUrl, kLaneTimeoutSeconds),
                tls ? trustingOnly(certificate.trusted()) : std::function<void()>());
        }
        ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();

        const Answer held = exchange(server->port(), laneRequest(file.bearer), 30000);
        EXPECT_EQ(held.status, 504) << held.body.left(300).toStdString();
        // (A coarse timer may fire a little early.)
        EXPECT_GE(held.ms, kLaneTimeoutSeconds * 900);
        EXPECT_LT(held.ms, (kLaneTimeoutSeconds + 5) * 1000);
        // The held lookup goes on; the next one of the name does not wait behind it (before, it
        // did, and was answered 504 as well).
        const Answer next = exchange(server->port(), laneRequest(file.bearer), 30000);
        EXPECT_EQ(next.status, 200) << next.body.left(300).toStdString();
        EXPECT_TRUE(next.body.contains("hello"));
        EXPECT_LT(next.ms, kLaneTimeoutSeconds * 1000);

        // The first lookup is still held: the stop does not wait for it (before, 38 s).
        const qint64 end = stopped(*server);
        std::cout << "[ figures  ] " << (tls ? "over TLS" : "plain") << ": a held lookup's lane "
                  << describe(held) << ", the next lane " << describe(next) << "; SIGTERM ended it after "
                  << end << " ms\n";
        EXPECT_GE(end, 0) << server->log().toStdString();
        EXPECT_LT(end, (kGraceSeconds + 3) * 1000);
        EXPECT_EQ(server->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server->process().exitCode(), 0);
    }
}

TEST_F(NameLookupTest, ALookupThatGetsNoThreadDoesNotWaitBehindOneTheResolverHolds) {
    if (const PidsCgroup probe; !probe.unavailable().empty())
        GTEST_SKIP() << probe.unavailable();
    ModelService service;
    const SqliteFile file;
    std::unique_ptr<ServerProcess> server;
    {
        // Every lookup of the name waits 40 s.
        const HeldResolver resolver("localhost", 0);
        server = std::make_unique<ServerProcess>(
            file.config, kLimits, kDatabase,
            withModels(QStringLiteral("http://localhost:%1/v1").arg(service.port()), 20));
    }
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
    const qint64 pid = server->process().processId();
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, server->port());
    held.write(laneRequest(file.bearer));
    // Its lookup's thread has started and waits on the resolver, longer than a lookup that is
    // shared: the next waiter of the name starts one of its own.
    QTest::qWait(server::HostLookups::kFreshMs + 500);
    ASSERT_EQ(held.bytesAvailable(), 0);
    PidsCgroup group;
    ASSERT_TRUE(group.setMax(QByteArray::number(settledThreadsOf(pid))));
    ASSERT_TRUE(group.take(pid));
    // The lane's body is read on the work thread that is there; its lookup finds no thread but the
    // held one's.
    const Answer next = exchange(server->port(), laneRequest(file.bearer), 30000);
    std::cout << "[ figures  ] a lane whose lookup gets no thread while another is held: " << describe(next)
              << "\n";
    EXPECT_EQ(next.status, 503) << next.body.left(300).toStdString();
    EXPECT_TRUE(next.retryAfter);
    EXPECT_LT(next.ms, 5000);
    const qint64 end = stopped(*server);
    EXPECT_GE(end, 0) << server->log().toStdString();
    EXPECT_LT(end, (kGraceSeconds + 3) * 1000);
    EXPECT_EQ(service.requests(), 0);
}

TEST_F(NameLookupTest, ANameWhoseFirstAddressRefusesIsServedAtTheNext) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a hosts file of the server's own needs root";
    // The resolver gives ::1 first (as Debian's own hosts file does), where the service does not
    // listen; Qt tried the next address, and so must the server.
    QTemporaryDir folder;
    const QString hosts = folder.filePath(QStringLiteral("hosts"));
    QFile file(hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("::1 localhost\n127.0.0.1 localhost\n");
    file.close();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        ReachedService reached("localhost", tls);
        ModelService& service = reached.service;
        const QString& baseUrl = reached.baseUrl;
        const ServiceCertificate& certificate = reached.certificate;
        const SqliteFile database;
        ServerProcess server(database.config, kLimits, kDatabase, withModels(baseUrl, 20),
                             inOwnMounts({{hosts, "/etc/hosts"}, {certificate.trusted(), "/etc/ssl/certs"}}));
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const Answer lane = exchange(server.port(), laneRequest(database.bearer), 30000);
        EXPECT_EQ(lane.status, 200) << lane.body.left(300).toStdString() << server.log().toStdString();
        EXPECT_TRUE(lane.body.contains("hello"));
        EXPECT_EQ(service.requests(), 1);
        EXPECT_GE(stopped(server), 0);
    }
}

TEST_F(NameLookupTest, SigtermEndsTheServerWithinItsGraceWhileASignInAndALaneWaitOnTheResolver) {
    const SystemClock clock;
    FakeOpenIDProvider provider(clock);
    ModelService service;
    const SqliteFile file;
    std::unique_ptr<ServerProcess> server;
    {
        // Every lookup of the name waits 40 s.
        const HeldResolver resolver("localhost", 0);
        QJsonObject settings = withModels(QStringLiteral("http://localhost:%1/v1").arg(service.port()), 120);
        settings.insert(QStringLiteral("providers"), providerSettings(provider));
        server = std::make_unique<ServerProcess>(file.config, kLimits, kDatabase, settings);
    }
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
    QTcpSocket signIn;
    signIn.connectToHost(QHostAddress::LocalHost, server->port());
    signIn.write(signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId)));
    QTcpSocket lane;
    lane.connectToHost(QHostAddress::LocalHost, server->port());
    lane.write(laneRequest(file.bearer));
    // Both wait on their lookups.
    QTest::qWait(1000);
    ASSERT_EQ(signIn.state(), QAbstractSocket::ConnectedState);
    ASSERT_EQ(signIn.bytesAvailable(), 0);
    ASSERT_EQ(lane.bytesAvailable(), 0);
    const qint64 end = stopped(*server);
    std::cout << "[ figures  ] SIGTERM while a sign-in and a lane wait on a held resolver: ended after "
              << end << " ms (grace " << kGraceSeconds << " s)\n";
    EXPECT_GE(end, 0) << server->log().toStdString();
    EXPECT_LT(end, (kGraceSeconds + 3) * 1000);
    EXPECT_EQ(server->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->process().exitCode(), 0);
    EXPECT_EQ(service.requests(), 0);
}

TEST_F(NameLookupTest, LanesSignInsAndStoresByNameStartNoMoreThreadsThanTheReadmeCounts) {
    const SystemClock clock;
    FakeOpenIDProvider provider(clock);
    ModelService service;
    const SqliteFile file;
    QJsonObject settings = withModels(QStringLiteral("http://localhost:%1/v1").arg(service.port()), 20);
    settings.insert(QStringLiteral("providers"), providerSettings(provider));
    std::unique_ptr<ServerProcess> started;
    {
        // Each lookup of the name takes half a second, so that lookups meet each other.
        const HeldResolver resolver("localhost", 0, 500);
        started = std::make_unique<ServerProcess>(file.config, kLimits, kDatabase, settings);
    }
    ServerProcess& server = *started;
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    const qint64 pid = server.process().processId();
    const int atStart = settledThreadsOf(pid);

    std::atomic<int> most = atStart;
    std::atomic<bool> over = false;
    std::thread watch([&] {
        while (!over) {
            most = qMax(most.load(), threadsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Lanes, sign-ins and meme stores at once, each kind on a few clients, twice over: the work and
    // lookup threads each start as they are needed.
    constexpr int kClientsOfEach = 6;
    const QByteArray idToken = provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
    std::atomic<int> done = 0;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClientsOfEach * 3; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < 2; ++round) {
                Answer answer;
                switch (c % 3) {
                case 0:
                    answer = blockingExchange(server.port(), laneRequest(file.bearer));
                    break;
                case 1:
                    answer = blockingExchange(server.port(), signInRequest(idToken));
                    break;
                default: {
                    const QByteArray meme(256 * 1024, char('a' + c));
                    answer = blockingExchange(
                        server.port(),
                        "PUT /v1/sync/memes/Cats/m" + QByteArray::number(c) +
                            ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + file.bearer +
                            "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(meme.size()) +
                            "\r\n\r\n" + meme);
                }
                }
                if (answer.status != 200) {
                    ++wrong;
                    std::cout << "client " << c << ": " << describe(answer) << " "
                              << answer.body.left(200).toStdString() << "\n";
                }
            }
            ++done;
        });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == kClientsOfEach * 3; }, 60000));
    for (std::thread& client : clients)
        client.join();
    over = true;
    watch.join();
    std::cout << "[ figures  ] threads: " << atStart << " at start, " << most.load()
              << " at most under lanes, sign-ins and stores by name (README: " << kThreadsAtStart << " and "
              << kMostThreads << " with " << kConnections << " connections)\n";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(atStart, kThreadsAtStart);
    EXPECT_LE(most, kMostThreads);
    EXPECT_GT(provider.keyRequests(), 0);
    EXPECT_GE(stopped(server), 0);
}

// Certificates for several names, and one folder of trusted certificates that holds them all.
class TrustedNames {
public:
    const ServiceCertificate& add(const QByteArray& name) {
        m_certificates.push_back(std::make_unique<ServiceCertificate>(name));
        const ServiceCertificate& certificate = *m_certificates.back();
        for (const QString& file : QDir(certificate.trusted()).entryList(QDir::Files))
            QFile::copy(certificate.trusted() + u'/' + file, m_folder.filePath(file));
        return certificate;
    }
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<ServiceCertificate>> m_certificates;
};

// A loopback address on which connecting to `port` goes unanswered, as to an address that drops
// packets: a listening socket whose queue of one is full, so the system drops further SYNs.
class DroppingAddress {
public:
    DroppingAddress(const char* ip, quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &address.sin_addr);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is the service's, known free on 127.0.0.1 only: the addresses are ones no other
        // test sends from, whose closed connections would hold ports there for a minute.
        const char* step = "bind";
        m_ready = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  (step = "listen", ::listen(m_listener, 0) == 0) &&
                  (step = "connect",
                   ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        if (!m_ready)
            m_why = std::string(ip) + ":" + std::to_string(port) + ": " + step + ": " + std::strerror(errno);
    }
    ~DroppingAddress() {
        ::close(m_filler);
        ::close(m_listener);
    }
    DroppingAddress(const DroppingAddress&) = delete;
    DroppingAddress& operator=(const DroppingAddress&) = delete;
    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_ready = false;
    std::string m_why;
};

// A service's settings with its endpoints at `host`:`port` over https.
QJsonObject providerAt(const FakeOpenIDProvider& provider, const QString& name, const QString& host,
                       quint16 port) {
    const server::ProviderConfig config = provider.config(name);
    const auto at = [&](QUrl url) {
        url.setScheme(QStringLiteral("https"));
        url.setHost(host);
        url.setPort(port);
        return url.toString();
    };
    return QJsonObject{{QStringLiteral("issuer"), config.issuer},
                       {QStringLiteral("authorizationEndpoint"), at(config.authorizationEndpoint)},
                       {QStringLiteral("tokenEndpoint"), at(config.tokenEndpoint)},
                       {QStringLiteral("jwksUri"), at(config.jwksUri)},
                       {QStringLiteral("clientId"), config.clientId},
                       {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}};
}

QByteArray signInRequestTo(const QByteArray& provider, const QByteArray& idToken) {
    const QByteArray body = R"({"idToken":")" + idToken + R"("})";
    return "POST /v1/auth/" + provider +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What the answers of one kind of request came to.
struct Answers {
    std::vector<Answer> all;
    int count(int status) const {
        return int(std::count_if(all.cbegin(), all.cend(),
                                 [status](const Answer& a) { return a.status == status; }));
    }
    qint64 first() const {
        qint64 ms = std::numeric_limits<qint64>::max();
        for (const Answer& a : all)
            ms = qMin(ms, a.ms);
        return ms;
    }
    qint64 last() const {
        qint64 ms = 0;
        for (const Answer& a : all)
            ms = qMax(ms, a.ms);
        return ms;
    }
    std::string describe() const {
        std::map<int, int> statuses;
        for (const Answer& a : all)
            ++statuses[a.status];
        std::string text;
        for (const auto& [status, n] : statuses)
            text += std::to_string(n) + "\u00d7" + std::to_string(status) + " ";
        return text + "in " + std::to_string(first()) + "\u2013" + std::to_string(last()) + " ms";
    }
};

// The lookups of one name the preloaded resolver saw, from its log: the lines' order is the order the
// lookups started ("name") and ended ("-name") in.
struct NameLookups {
    int started = 0;
    int mostAtOnce = 0;

    NameLookups(const QList<QByteArray>& log, const QByteArray& name) {
        int underWay = 0;
        for (const QByteArray& line : log) {
            if (line == name) {
                ++started;
                mostAtOnce = qMax(mostAtOnce, ++underWay);
            } else if (line == "-" + name) {
                --underWay;
            }
        }
    }
};

TEST_F(NameLookupTest, NamesShareTheirLookupsAndNeverHoldOneAnother) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "trusting the services' certificates needs root";
    constexpr int kEach = 10;
    // What the resolver does with each of the three names: the model service's, two sign-in
    // providers'. "=wait[=answer]", as the preloaded resolver reads it.
    const QByteArray kAtOnce = "0=127.0.0.1";
    const QByteArray kHeld = "40000=127.0.0.1";
    const QByteArray kFails = "1500=fail";
    const struct {
        const char* name;
        QByteArray modelsRule;
        QByteArray googleRule;
        QByteArray appleRule;
        // Every name's first address drops packets (as every address but 127.0.0.1 named does);
        // its second serves.
        bool dropsFirst;
        int laneSeconds;
        int providerSeconds;
        int laneStatus;
        int googleStatus;
        int appleStatus;
    } rows[] = {
        {"a slow resolver (1-3 s a lookup)", "1000-3000=127.0.0.1", "1000-3000=127.0.0.1",
         "1000-3000=127.0.0.1", false, 20, 20, 200, 200, 200},
        {"the model service's name held", kHeld, kAtOnce, kAtOnce, false, 4, 20, 504, 200, 200},
        {"one provider's name held", kAtOnce, kHeld, kAtOnce, false, 20, 4, 200, 502, 200},
        {"the model service's name failed", kFails, kAtOnce, kAtOnce, false, 20, 20, 502, 200, 200},
        {"one provider's name failed", kAtOnce, kAtOnce, kFails, false, 20, 20, 200, 200, 502},
        {"every name's first address drops packets", "0=127.53.0.2,127.0.0.1", "0=127.53.0.2,127.0.0.1",
         "0=127.53.0.2,127.0.0.1", true, 20, 20, 200, 200, 200},
        {"every address of the model service drops packets", "0=127.53.0.2,127.53.0.3", kAtOnce, kAtOnce,
         false, 4, 20, 504, 200, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrustedNames trusted;
        const SystemClock clock;
        FakeOpenIDProvider google(clock);
        FakeOpenIDProvider apple(clock);
        ModelService models;
        const ServiceCertificate& modelsName = trusted.add("models.test");
        const ServiceCertificate& googleName = trusted.add("signin-a.test");
        const ServiceCertificate& appleName = trusted.add("signin-b.test");
        TlsFront modelsFront(models.port(), modelsName.path(), modelsName.keyPath());
        TlsFront googleFront(google.http().port(), googleName.path(), googleName.keyPath());
        TlsFront appleFront(apple.http().port(), appleName.path(), appleName.keyPath());
        // Each address the resolver gives but 127.0.0.1 drops packets on its service's port.
        std::vector<std::unique_ptr<DroppingAddress>> dropping;
        for (const auto& [rule, port] :
             {std::pair{row.modelsRule, modelsFront.port()}, std::pair{row.googleRule, googleFront.port()},
              std::pair{row.appleRule, appleFront.port()}}) {
            for (const QByteArray& address : rule.split('=').value(1).split(',')) {
                if (address.isEmpty() || address == "127.0.0.1" || address == "fail")
                    continue;
                dropping.push_back(std::make_unique<DroppingAddress>(address.constData(), port));
                ASSERT_TRUE(dropping.back()->ready()) << dropping.back()->why();
            }
        }
        QJsonObject settings =
            withModels(QStringLiteral("https://models.test:%1/v1").arg(modelsFront.port()), row.laneSeconds);
        settings.insert(
            QStringLiteral("providers"),
            QJsonObject{
                {QStringLiteral("google"), providerAt(google, QStringLiteral("google"),
                                                      QStringLiteral("signin-a.test"), googleFront.port())},
                {QStringLiteral("apple"), providerAt(apple, QStringLiteral("apple"),
                                                     QStringLiteral("signin-b.test"), appleFront.port())}});
        const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                 {QStringLiteral("providerTimeoutSeconds"), row.providerSeconds},
                                 {QStringLiteral("authRequestsPerMinute"), 100}};
        const SqliteFile file;
        QTemporaryDir logFolder;
        const QString resolverLog = logFolder.filePath(QStringLiteral("lookups"));
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        ServerProcess server(file.config, limits, kDatabase, settings, trustingOnly(trusted.folder()), 0,
                             {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
                              {QStringLiteral("WOBBLEFEN_RESOLVER_LOG"), resolverLog},
                              {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"),
                               QString::fromLatin1("models.test=" + row.modelsRule + ";signin-a.test=" +
                                                   row.googleRule + ";signin-b.test=" + row.appleRule)},
                              {QStringLiteral("ASAN_OPTIONS"),
                               QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                                                   "verify_asan_link_order=0")}});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();

        // Lanes and sign-ins to both providers, all at once.
        const QByteArray googleToken = google.makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
        const QByteArray appleToken = apple.makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
        std::vector<Answer> answers(3 * kEach);
        std::atomic<int> done = 0;
        std::vector<std::thread> clients;
        for (int c = 0; c < 3 * kEach; ++c) {
            const QByteArray request = c % 3 == 0   ? laneRequest(file.bearer)
                                       : c % 3 == 1 ? signInRequestTo("google", googleToken)
                                                    : signInRequestTo("apple", appleToken);
            clients.emplace_back([&, c, request] {
                answers[c] = blockingExchange(server.port(), request);
                ++done;
            });
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return done == 3 * kEach; }, 60000));
        for (std::thread& client : clients)
            client.join();
        Answers lanes;
        Answers googleSignIns;
        Answers appleSignIns;
        for (int c = 0; c < 3 * kEach; ++c)
            (c % 3 == 0 ? lanes : c % 3 == 1 ? googleSignIns : appleSignIns).all.push_back(answers[c]);

        QFile log(resolverLog);
        const QList<QByteArray> lookups =
            log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QList<QByteArray>();
        const qint64 end = stopped(server);
        std::cout << "[ figures  ] " << row.name << ": lanes " << lanes.describe() << "; google sign-ins "
                  << googleSignIns.describe() << "; apple sign-ins " << appleSignIns.describe()
                  << "; resolver calls:";
        for (const char* name : {"models.test", "signin-a.test", "signin-b.test"}) {
            const NameLookups seen(lookups, name);
            std::cout << " " << name << " " << seen.started << " (" << seen.mostAtOnce << " at once)";
        }
        std::cout << "; SIGTERM ended it after " << end << " ms\n";

        EXPECT_EQ(lanes.count(row.laneStatus), kEach) << server.log().toStdString();
        EXPECT_EQ(googleSignIns.count(row.googleStatus), kEach);
        EXPECT_EQ(appleSignIns.count(row.appleStatus), kEach);
        // The waiters of a name share its lookups. When a waiter reached the server is the machine's
        // to say (a busy one takes seconds), and one that comes while the lookup has been out for
        // kFreshMs starts another beside it: what holds whenever they came is that no more than
        // kMostPerName of a name are ever under way, and that an answer once had is kept, so a name
        // the resolver answers is looked up no more often than that in all.
        for (const auto& [name, rule] :
             {std::pair{"models.test", row.modelsRule}, std::pair{"signin-a.test", row.googleRule},
              std::pair{"signin-b.test", row.appleRule}}) {
            SCOPED_TRACE(name);
            const NameLookups seen(lookups, name);
            EXPECT_GE(seen.started, 1);
            EXPECT_LE(seen.mostAtOnce, server::HostLookups::kMostPerName);
            if (!rule.endsWith("=fail"))
                EXPECT_LE(seen.started, server::HostLookups::kMostPerName);
        }
        // What a held name holds is its own requests alone: every other one was answered before the
        // first of those reached its deadline.
        const std::vector<std::pair<const Answers*, int>> kinds{
            {&lanes, row.laneStatus}, {&googleSignIns, row.googleStatus}, {&appleSignIns, row.appleStatus}};
        const Answers* held = row.laneStatus == 504     ? &lanes
                              : row.googleStatus == 502 ? &googleSignIns
                                                        : nullptr;
        if (held) {
            for (const auto& [other, status] : kinds) {
                if (other != held)
                    EXPECT_LT(other->last(), held->first());
            }
            EXPECT_GE(held->first(), (held == &lanes ? row.laneSeconds : row.providerSeconds) * 900);
        }
        // A name the resolver fails fails its requests when it fails, not at their deadline.
        if (row.modelsRule.endsWith("=fail"))
            EXPECT_LT(lanes.last(), row.laneSeconds * 1000 / 2);
        if (row.appleRule.endsWith("=fail"))
            EXPECT_LT(appleSignIns.last(), row.providerSeconds * 1000 / 2);
        // An address that drops costs a moment, not the deadline.
        if (row.dropsFirst) {
            for (const auto& [kind, status] : kinds)
                EXPECT_LT(kind->last(), row.laneSeconds * 1000 / 2);
        }
        EXPECT_GE(end, 0) << server.log().toStdString();
        EXPECT_LT(end, (kGraceSeconds + 3) * 1000);
        EXPECT_EQ(server.process().exitCode(), 0);
    }
}

int descriptorsOf(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

// The sockets among them: the server's own files come and go with its database work.
int socketsOf(qint64 pid) {
    int sockets = 0;
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget().contains(QLatin1String("socket:[")))
            ++sockets;
    }
    return sockets;
}

// As many lanes a minute as a test sends.
void lanesUnlimited(QJsonObject& settings) {
    QJsonObject models = settings.value(QStringLiteral("models")).toObject();
    models.insert(QStringLiteral("requestsPerMinute"), 100000);
    settings.insert(QStringLiteral("models"), models);
}

// A service on 127.0.0.1 that answers every request with a short stream, says nothing at all (over
// TLS: not even to the handshake), or sends its answer's head and a first piece and then holds;
// it counts the connections it has and the bytes they sent.
class HoldingService {
public:
    enum class Mode { answers, silent, holdsAfterHead };

    HoldingService() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_open;
                QObject::connect(socket, &QAbstractSocket::disconnected, &m_server, [this, socket] {
                    --m_open;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes.size();
                    const QByteArray seen = socket->property("seen").toByteArray() + bytes;
                    socket->setProperty("seen", seen);
                    if (!seen.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++m_heads;
                    if (m_mode == Mode::answers) {
                        const QByteArray body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":"
                                                "\"hello\"}}]}\n\ndata: [DONE]\n\n";
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body);
                        socket->disconnectFromHost();
                    } else if (m_mode == Mode::holdsAfterHead) {
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                            "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"first\"}}]}\n\n");
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    void setMode(Mode mode) { m_mode = mode; }
    // Connections the server has not closed yet.
    int open() const { return m_open; }
    qint64 received() const { return m_received; }
    // Requests whose head came whole.
    int heads() const { return m_heads; }

private:
    QTcpServer m_server;
    Mode m_mode = Mode::answers;
    int m_open = 0;
    qint64 m_received = 0;
    int m_heads = 0;
};

// Clients that leave a lane or a sign-in at each step of the server's exchange with the service it
// calls: the server closes that exchange's connection and attempts with the request, and is left
// with the descriptors it had before. Before, a connection made as the client left stayed open for
// good, held by nobody.
TEST_F(NameLookupTest, AClientThatLeavesAtAnyStepOfTheOutboundExchangeLeavesNoConnectionOpen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "trusting the service's certificate needs root";
    // Long enough that nothing ends by the deadline while the test waits.
    constexpr int kLaneSeconds = 60;
    enum class Step { lookup, connecting, handshake, head, body, anyMoment };
    const struct {
        const char* name;
        Step step;
        bool tls;
        bool signIn;
    } rows[] = {
        {"a lane left during the lookup", Step::lookup, false, false},
        {"a lane left while every address drops its connection attempts", Step::connecting, false, false},
        {"a lane left during the TLS handshake", Step::handshake, true, false},
        {"a lane left before the head, plain", Step::head, false, false},
        {"a lane left before the head, TLS", Step::head, true, false},
        {"a lane left in the body, plain", Step::body, false, false},
        {"a lane left in the body, TLS", Step::body, true, false},
        {"a sign-in left during the provider's key fetch, plain", Step::head, false, true},
        {"a sign-in left during the provider's key fetch, TLS", Step::head, true, true},
        {"lanes left at any moment, plain", Step::anyMoment, false, false},
        {"lanes left at any moment, TLS", Step::anyMoment, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrustedNames trusted;
        const ServiceCertificate& certificate = trusted.add("service.test");
        HoldingService service;
        std::optional<TlsFront> front;
        // A handshake is held by a service that says nothing: it is reached over TLS directly.
        if (row.tls && row.step != Step::handshake)
            front.emplace(service.port(), certificate.path(), certificate.keyPath());
        const quint16 port = front ? front->port() : service.port();
        // Plain HTTP goes to loopback names only.
        const QByteArray host = row.tls ? "service.test" : "localhost";
        const QString baseUrl =
            QStringLiteral("%1://%2:%3")
                .arg(row.tls ? QStringLiteral("https") : QStringLiteral("http"), QString::fromLatin1(host))
                .arg(port);
        std::vector<std::unique_ptr<DroppingAddress>> dropping;
        QByteArray rule = row.step == Step::lookup ? "40000=127.0.0.1" : "0=127.0.0.1";
        if (row.step == Step::connecting) {
            rule = "0=127.53.0.2,127.53.0.3,127.53.0.4";
            for (const char* address : {"127.53.0.2", "127.53.0.3", "127.53.0.4"}) {
                dropping.push_back(std::make_unique<DroppingAddress>(address, port));
                ASSERT_TRUE(dropping.back()->ready()) << dropping.back()->why();
            }
        }
        const SqliteFile file;
        const SystemClock clock;
        FakeOpenIDProvider provider(clock);
        QJsonObject settings = withModels(baseUrl + QStringLiteral("/v1"), kLaneSeconds);
        lanesUnlimited(settings);
        QJsonObject providers = providerSettings(provider);
        QJsonObject google = providers.value(QStringLiteral("google")).toObject();
        google.insert(QStringLiteral("jwksUri"), QString(baseUrl + QStringLiteral("/jwks")));
        providers.insert(QStringLiteral("google"), google);
        settings.insert(QStringLiteral("providers"), providers);
        const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                 {QStringLiteral("providerTimeoutSeconds"), kLaneSeconds},
                                 {QStringLiteral("authRequestsPerMinute"), 1000}};
        QTemporaryDir logFolder;
        const QString resolverLog = logFolder.filePath(QStringLiteral("lookups"));
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        ServerProcess server(
            file.config, limits, kDatabase, settings, trustingOnly(trusted.folder()), 0,
            {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
             {QStringLiteral("WOBBLEFEN_RESOLVER_LOG"), resolverLog},
             {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"), QString::fromLatin1(host + '=' + rule)},
             {QStringLiteral("ASAN_OPTIONS"),
              QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                                  "verify_asan_link_order=0")}});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const qint64 pid = server.process().processId();
        const QByteArray request =
            row.signIn ? signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId))
                       : laneRequest(file.bearer);
        EXPECT_EQ(rawRequest(server.port(), "GET", "/v1/sync/manifest", file.bearer).status, 200);
        // Idle, the server holds its listening socket alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return socketsOf(pid) == 1; }, 10000));
        const int before = 1;
        if (row.step != Step::anyMoment)
            service.setMode(row.step == Step::body ? HoldingService::Mode::holdsAfterHead
                                                   : HoldingService::Mode::silent);

        const int clients = row.step == Step::anyMoment ? 40 : 4;
        const int rounds = row.step == Step::anyMoment ? 10 : 1;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int c = 0; c < clients; ++c) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->connectToHost(QHostAddress::LocalHost, server.port());
                sockets.back()->write(request);
            }
            // The step is reached: the event each waits for.
            bool reached = true;
            switch (row.step) {
            case Step::lookup:
                reached = QTest::qWaitFor([&] { return QFile(resolverLog).size() > 0; }, 10000);
                break;
            case Step::connecting:
                reached = QTest::qWaitFor([&] { return socketsOf(pid) >= before + 2 * clients; }, 10000);
                break;
            case Step::handshake:
                reached = QTest::qWaitFor([&] { return service.open() == clients && service.received() > 0; },
                                          10000);
                break;
            case Step::head: {
                const int heads = service.heads();
                reached = QTest::qWaitFor([&] { return service.heads() == heads + clients; }, 10000);
                break;
            }
            case Step::body:
                reached = QTest::qWaitFor(
                    [&] {
                        return std::all_of(sockets.cbegin(), sockets.cend(), [](const auto& socket) {
                            return socket->peek(4096).contains("first");
                        });
                    },
                    10000);
                break;
            case Step::anyMoment:
                // 0-20 ms after sending, as apps that give up do.
                QTest::qWait(int(QRandomGenerator::global()->bounded(20)));
                break;
            }
            EXPECT_TRUE(reached);
            for (auto& socket : sockets)
                socket->abort();
        }
        // The server lets go of every socket the requests took (their clients' connections, and the
        // attempts and connections to the service), and the service sees each of its connections
        // closed; before, some stayed open until the server stopped.
        const bool socketsBack = QTest::qWaitFor([&] { return socketsOf(pid) <= before; }, 15000);
        const bool serviceLetGo = QTest::qWaitFor([&] { return service.open() == 0; }, 15000);
        std::cout << "[ figures  ] " << row.name << ": sockets " << before << " before, " << socketsOf(pid)
                  << " after; " << service.open() << " connections to the service open\n";
        EXPECT_TRUE(socketsBack);
        EXPECT_TRUE(serviceLetGo);
        // Still served.
        service.setMode(HoldingService::Mode::answers);
        if (row.step != Step::lookup && row.step != Step::connecting && row.step != Step::handshake &&
            !row.signIn) {
            const Answer after = exchange(server.port(), request, 20000);
            EXPECT_EQ(after.status, 200) << describe(after) << " " << after.body.left(300).toStdString()
                                         << server.log().right(3000).toStdString();
        }
        EXPECT_GE(stopped(server), 0);
    }
}

// A name with many addresses that all drop packets, lanes and sign-ins to it at once: a request
// keeps a few attempts in flight, not one per address, and the server a bounded number beside
// each request's first, so its sockets stay bounded (before, each request held an attempt to
// every address it had tried until its deadline).
TEST_F(NameLookupTest, ANameWithManyDroppingAddressesHoldsAFewAttemptsARequest) {
    constexpr int kAddresses = 20;
    constexpr int kEach = 30;
    constexpr int kSeconds = 5;
    HoldingService service;
    const quint16 port = service.port();
    QByteArray addresses;
    std::vector<std::unique_ptr<DroppingAddress>> dropping;
    for (int a = 0; a < kAddresses; ++a) {
        const QByteArray address = "127.53.1." + QByteArray::number(a + 2);
        addresses += (a ? "," : "") + address;
        dropping.push_back(std::make_unique<DroppingAddress>(address.constData(), port));
        ASSERT_TRUE(dropping.back()->ready()) << dropping.back()->why();
    }
    const SqliteFile file;
    const SystemClock clock;
    FakeOpenIDProvider provider(clock);
    const QString baseUrl = QStringLiteral("http://localhost:%1").arg(port);
    QJsonObject settings = withModels(baseUrl + QStringLiteral("/v1"), kSeconds);
    lanesUnlimited(settings);
    QJsonObject providers = providerSettings(provider);
    QJsonObject google = providers.value(QStringLiteral("google")).toObject();
    google.insert(QStringLiteral("jwksUri"), QString(baseUrl + QStringLiteral("/jwks")));
    providers.insert(QStringLiteral("google"), google);
    settings.insert(QStringLiteral("providers"), providers);
    const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                             {QStringLiteral("providerTimeoutSeconds"), kSeconds},
                             {QStringLiteral("authRequestsPerMinute"), 1000}};
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    ServerProcess server(
        file.config, limits, kDatabase, settings, {}, 0,
        {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
         {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"), QString::fromLatin1("localhost=0=" + addresses)},
         {QStringLiteral("ASAN_OPTIONS"),
          QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0")}});
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    const qint64 pid = server.process().processId();
    // Idle, the server holds its listening socket alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return socketsOf(pid) == 1; }, 10000));
    const int before = 1;
    std::atomic<int> most = before;
    std::atomic<bool> over = false;
    std::thread watch([&] {
        while (!over) {
            most = qMax(most.load(), socketsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const QByteArray idToken = provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
    std::vector<Answer> answers(2 * kEach);
    std::atomic<int> done = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 2 * kEach; ++c) {
        clients.emplace_back([&, c] {
            answers[c] =
                blockingExchange(server.port(), c % 2 ? signInRequest(idToken) : laneRequest(file.bearer));
            ++done;
        });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == 2 * kEach; }, 60000));
    for (std::thread& client : clients)
        client.join();
    over = true;
    watch.join();
    Answers all;
    all.all = answers;
    // Each request: its client's connection, its first attempt and at most a few beside it, which
    // the server bounds as a whole.
    const int bound =
        before + 2 * kEach * 2 +
        qMin(2 * kEach * (server::AddressRace::kMostAtOnce - 1), server::AddressRace::kMostBesideInServer);
    std::cout << "[ figures  ] " << kAddresses << " dropping addresses, " << 2 * kEach
              << " lanes and sign-ins: " << all.describe() << "; sockets " << before << " before, "
              << most.load() << " at most (bound " << bound
              << ", one an address: " << before + 2 * kEach * (1 + kAddresses) << ")\n";
    EXPECT_EQ(all.count(504) + all.count(502), 2 * kEach);
    EXPECT_LE(most.load(), bound);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socketsOf(pid) <= before; }, 15000));
    EXPECT_GE(stopped(server), 0);
}

// Lowers the process's descriptor limit so that exactly one more descriptor can be opened (the
// lowest free number); returns the limit it had.
rlimit leaveOneDescriptor(qint64 pid) {
    std::vector<int> open;
    for (const QString& name :
         QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System))
        open.push_back(name.toInt());
    std::sort(open.begin(), open.end());
    // The second lowest free number: below it only the lowest is free.
    int found = 0;
    int limit = 0;
    for (int number = 0; found < 2; ++number) {
        if (!std::binary_search(open.cbegin(), open.cend(), number) && ++found == 2)
            limit = number;
    }
    rlimit before{};
    ::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &before);
    // The hard limit stays: raising it again takes a capability a container may not grant.
    const rlimit one{rlim_t(limit), before.rlim_max};
    ::prlimit(pid_t(pid), RLIMIT_NOFILE, &one, nullptr);
    return before;
}

// With no descriptor left for the connection to the service, a lane and a sign-in that fetches the
// provider's keys are answered as other work the system lacks a resource for is: 503 with
// Retry-After (before: 502), and served once descriptors are back.
TEST_F(NameLookupTest, WithNoDescriptorLeftALaneAndASignInThatFetchesKeysAnswerBusy) {
    HoldingService service;
    const SqliteFile file;
    const SystemClock clock;
    FakeOpenIDProvider provider(clock);
    const server::ProviderConfig config = provider.config(QStringLiteral("google"));
    QJsonObject settings = withModels(QStringLiteral("http://127.0.0.1:%1/v1").arg(service.port()), 20);
    lanesUnlimited(settings);
    settings.insert(
        QStringLiteral("providers"),
        QJsonObject{
            {QStringLiteral("google"),
             QJsonObject{{QStringLiteral("issuer"), config.issuer},
                         {QStringLiteral("authorizationEndpoint"), config.authorizationEndpoint.toString()},
                         {QStringLiteral("tokenEndpoint"), config.tokenEndpoint.toString()},
                         {QStringLiteral("jwksUri"), config.jwksUri.toString()},
                         {QStringLiteral("clientId"), config.clientId},
                         {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}}}});
    ServerProcess server(file.config, kLimits, kDatabase, settings);
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    const qint64 pid = server.process().processId();
    const int idle = socketsOf(pid);
    EXPECT_EQ(rawRequest(server.port(), "GET", "/v1/sync/manifest", file.bearer).status, 200);
    const struct {
        const char* name;
        QByteArray request;
    } rows[] = {
        {"a lane", laneRequest(file.bearer)},
        {"a sign-in that fetches the provider's keys",
         signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The connections before are closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return socketsOf(pid) <= idle; }, 10000));
        const rlimit was = leaveOneDescriptor(pid);
        const Answer refused = exchange(server.port(), row.request, 20000);
        ::prlimit(pid_t(pid), RLIMIT_NOFILE, &was, nullptr);
        const Answer served = exchange(server.port(), row.request, 20000);
        std::cout << "[ figures  ] " << row.name << ": with one descriptor left " << describe(refused)
                  << ", once they are back " << describe(served) << "\n";
        EXPECT_EQ(refused.status, 503) << refused.body.left(300).toStdString();
        EXPECT_TRUE(refused.retryAfter);
        EXPECT_EQ(served.status, 200) << served.body.left(300).toStdString() << server.log().toStdString();
    }
    EXPECT_GT(provider.keyRequests(), 0);
    // The sign-in's log line says why the provider could not be reached.
    EXPECT_TRUE(server.log().contains("Too many open files")) << server.log().toStdString();
    EXPECT_GE(stopped(server), 0);
}

// Connections this machine is making (SYN sent, no answer yet) to `port` on any address.
int connectionsBeingMadeTo(quint16 port) {
    const QByteArray remotePort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2].endsWith(remotePort) && fields[3] == "02")
            ++count;
    }
    return count;
}

// Plain TCP in front of a loopback server, on `address`:`port`: each connection it accepts is piped
// to a connection of its own to the server behind, and closed when that one closes.
class PlainFront {
public:
    // `losingAtFirst`: its queue of connections is full until stopLosing(), so that the system drops
    // the SYNs that come meanwhile, as a path that loses packets for a moment.
    PlainFront(quint16 backendPort, const QHostAddress& address, quint16 port, bool losingAtFirst = false) {
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this, backendPort] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                auto* behind = new QTcpSocket(client);
                QObject::connect(client, &QIODevice::readyRead, behind,
                                 [client, behind] { behind->write(client->readAll()); });
                QObject::connect(behind, &QIODevice::readyRead, client,
                                 [client, behind] { client->write(behind->readAll()); });
                QObject::connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
                QObject::connect(behind, &QAbstractSocket::disconnected, client, [client, behind] {
                    client->write(behind->readAll());
                    client->disconnectFromHost();
                });
                behind->connectToHost(QHostAddress::LocalHost, backendPort);
                behind->write(client->readAll());
            }
        });
        if (losingAtFirst) {
            m_server.setListenBacklogSize(0);
            m_server.listen(address, port);
            m_server.pauseAccepting();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(m_server.serverPort());
            to.sin_addr.s_addr = htonl(address.toIPv4Address());
            m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            m_losing = ::connect(m_filler, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        } else {
            m_server.listen(address, port);
        }
    }
    ~PlainFront() {
        if (m_filler >= 0)
            ::close(m_filler);
    }
    PlainFront(const PlainFront&) = delete;
    PlainFront& operator=(const PlainFront&) = delete;
    quint16 port() const { return m_server.serverPort(); }
    bool losing() const { return m_losing; }
    void stopLosing() {
        ::close(std::exchange(m_filler, -1));
        m_server.resumeAccepting();
    }

private:
    QTcpServer m_server;
    int m_filler = -1;
    bool m_losing = false;
};

// An address that takes connections and then fails whatever comes on them, as its mode says; it
// counts the connections it took.
class FailingAddress {
public:
    enum class Mode {
        // Takes the connection and says nothing (over TLS: not even to the handshake).
        silent,
        // Answers every request head with 500, in plain HTTP (reached over TLS, it waits for a head
        // in what is a handshake).
        answers500,
        // Completes the TLS handshake, then says nothing.
        tlsSilent,
        // Answers every request over TLS with 500.
        tls500,
        // Presents a certificate for another name.
        tlsOtherName,
        // Resets the connection once the first bytes of the request (or the TLS handshake) come.
        resets,
    };

    FailingAddress(Mode mode, const QHostAddress& address, const ServiceCertificate& certificate,
                   const ServiceCertificate& otherName)
        : m_mode(mode) {
        const bool tls = mode == Mode::tlsSilent || mode == Mode::tls500 || mode == Mode::tlsOtherName;
        if (tls) {
            const ServiceCertificate& shown = mode == Mode::tlsOtherName ? otherName : certificate;
            QFile pem(shown.path());
            QFile key(shown.keyPath());
            pem.open(QIODevice::ReadOnly);
            key.open(QIODevice::ReadOnly);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(pem.readAll()));
            configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            auto* server = new QSslServer();
            server->setSslConfiguration(configuration);
            // A connection that goes during its handshake stays pending in Qt 6.4.
            server->setMaxPendingConnections(1 << 20);
            QObject::connect(server, &QSslServer::startedEncryptionHandshake, server,
                             [this](QSslSocket*) { ++m_taken; });
            m_server.reset(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
            QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                             [this] { ++m_taken; });
        }
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                m_held.emplace_back(socket);
                if (m_mode == Mode::resets) {
                    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                        const linger reset{1, 0};
                        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                                     sizeof reset);
                        socket->abort();
                    });
                    continue;
                }
                if (m_mode != Mode::answers500 && m_mode != Mode::tls500)
                    continue;
                QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                    const QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
                    socket->setProperty("seen", seen);
                    if (!seen.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    const QByteArray body = R"({"error":{"message":"internal error"}})";
                    socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: "
                                  "application/json\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        m_server->listen(address, 0);
    }
    quint16 port() const { return m_server->serverPort(); }
    int taken() const { return m_taken; }

private:
    Mode m_mode;
    std::unique_ptr<QTcpServer> m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_held;
    int m_taken = 0;
};

// The sign-in provider's settings with its endpoints at `scheme`://`host`:`port`.
QJsonObject providerOn(const FakeOpenIDProvider& provider, const QString& scheme, const QString& host,
                       quint16 port) {
    const server::ProviderConfig config = provider.config(QStringLiteral("google"));
    const auto at = [&](QUrl url) {
        url.setScheme(scheme);
        url.setHost(host);
        url.setPort(port);
        return url.toString();
    };
    return QJsonObject{
        {QStringLiteral("google"),
         QJsonObject{{QStringLiteral("issuer"), config.issuer},
                     {QStringLiteral("authorizationEndpoint"), at(config.authorizationEndpoint)},
                     {QStringLiteral("tokenEndpoint"), at(config.tokenEndpoint)},
                     {QStringLiteral("jwksUri"), at(config.jwksUri)},
                     {QStringLiteral("clientId"), config.clientId},
                     {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}}}};
}

// The log's lines that start with one of `phrases`.
QList<QByteArray> linesOf(const QByteArray& log, const QList<QByteArray>& phrases) {
    QList<QByteArray> lines;
    for (const QByteArray& line : log.split('\n')) {
        if (std::any_of(phrases.cbegin(), phrases.cend(), [&line](const QByteArray& phrase) {
                return line.startsWith(QByteArray("rurez: " + phrase));
            }))
            lines.append(line);
    }
    return lines;
}

// A service's name with two addresses: B, first in the resolver's order, refuses the first request
// and serves from then on; A takes connections and then fails them every way a service can. The
// first request goes to A and fails, and its log line names A; every request after it goes to B and
// is served, and A sees no other connection. Before, the address the first request had connected to
// was tried first for ten minutes, renewed by every connection to it: every lane and sign-in after
// it went to A and failed while B was healthy.
void aFailingAddressHoldsNoLaterRequest(bool signIn) {
    using Mode = FailingAddress::Mode;
    constexpr int kSeconds = 3;
    constexpr int kLater = 3;
    const QHostAddress first(QStringLiteral("127.53.7.2"));
    const QHostAddress failing(QStringLiteral("127.53.7.3"));
    const struct {
        const char* name;
        Mode mode;
        bool tls;
        // The first request's status, a lane's and a sign-in's.
        int lane;
        int signIn;
    } rows[] = {
        {"A takes the connection and says nothing", Mode::silent, false, 504, 502},
        {"A answers 500", Mode::answers500, false, 500, 502},
        {"A takes the connection and says nothing to the TLS handshake", Mode::silent, true, 504, 502},
        {"A completes TLS and says nothing", Mode::tlsSilent, true, 504, 502},
        {"A answers 500 over TLS", Mode::tls500, true, 500, 502},
        {"A speaks plain HTTP on the TLS port", Mode::answers500, true, 504, 502},
        {"A presents another name's certificate", Mode::tlsOtherName, true, 502, 502},
        {"A resets the connection on the request", Mode::resets, false, 502, 502},
        {"A resets the connection on the TLS handshake", Mode::resets, true, 502, 502},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(signIn ? "sign-ins: " : "lanes: ") + row.name;
        SCOPED_TRACE(name);
        if (row.tls && ::geteuid() != 0) {
            std::cout << "[ skipped  ] " << name << ": trusting the service's certificate needs root\n";
            continue;
        }
        TrustedNames trusted;
        const QByteArray host = row.tls ? (signIn ? "signin-a.test" : "models.test") : "localhost";
        const ServiceCertificate& certificate = trusted.add(host);
        const ServiceCertificate otherName("elsewhere.test");
        FailingAddress a(row.mode, failing, certificate, otherName);
        const quint16 port = a.port();
        ASSERT_NE(port, 0);
        ModelService models;
        const SystemClock clock;
        FakeOpenIDProvider provider(clock);
        const QString scheme = row.tls ? QStringLiteral("https") : QStringLiteral("http");
        QJsonObject settings = withModels(
            QStringLiteral("%1://%2:%3/v1").arg(scheme, QString::fromLatin1(host)).arg(port), kSeconds);
        lanesUnlimited(settings);
        settings.insert(QStringLiteral("providers"),
                        providerOn(provider, scheme, QString::fromLatin1(host), port));
        const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                 {QStringLiteral("providerTimeoutSeconds"), kSeconds},
                                 {QStringLiteral("authRequestsPerMinute"), 1000}};
        const SqliteFile file;
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        ServerProcess server(file.config, limits, kDatabase, settings,
                             row.tls ? trustingOnly(trusted.folder()) : std::function<void()>(), 0,
                             {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
                              {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"),
                               QString::fromLatin1(host + "=0=" + first.toString().toLatin1() + ',' +
                                                   failing.toString().toLatin1())},
                              {QStringLiteral("ASAN_OPTIONS"),
                               QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                                                   "verify_asan_link_order=0")}});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const QByteArray request =
            signIn ? signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId))
                   : laneRequest(file.bearer);

        // B refuses: the first request goes to A.
        const Answer met = exchange(server.port(), request, 30000);
        EXPECT_EQ(met.status, signIn ? row.signIn : row.lane) << describe(met) << server.log().toStdString();
        EXPECT_EQ(a.taken(), 1);
        // B serves from now on.
        const quint16 behind = signIn ? provider.http().port() : models.port();
        std::optional<TlsFront> tlsB;
        std::optional<PlainFront> plainB;
        if (row.tls)
            tlsB.emplace(behind, certificate.path(), certificate.keyPath(), first, port);
        else
            plainB.emplace(behind, first, port);
        ASSERT_EQ(row.tls ? tlsB->port() : plainB->port(), port);
        std::vector<Answer> later;
        std::string figures;
        for (int n = 0; n < kLater; ++n) {
            later.push_back(exchange(server.port(), request, 30000));
            figures += " " + describe(later.back()) + ";";
        }
        const QByteArray log = server.log();
        std::cout << "[ figures  ] " << name << ": the first " << describe(met) << "; later:" << figures
                  << " connections A took: " << a.taken() << "\n";
        for (int n = 0; n < kLater; ++n)
            EXPECT_EQ(later[std::size_t(n)].status, 200) << "request " << n + 1 << "\n" << log.toStdString();
        // Nothing after the first went to A; B served every one (a sign-in fetches the keys once).
        EXPECT_EQ(a.taken(), 1);
        if (signIn) {
            EXPECT_EQ(provider.keyRequests(), 1);
        } else {
            EXPECT_EQ(models.requests(), kLater);
        }
        // The failure's log line names the address that failed (before, no lane's line did).
        const QList<QByteArray> failures =
            linesOf(log, {"model service request failed", "model service answered", "sign-in refused"});
        EXPECT_EQ(failures.size(), 1) << log.toStdString();
        EXPECT_TRUE(failures.value(0).contains(
            QByteArray(host + ':' + QByteArray::number(port) + " at " + failing.toString().toLatin1())))
            << failures.value(0).toStdString();
        // Nothing of it goes to the client.
        EXPECT_FALSE(met.body.contains(failing.toString().toLatin1()));
        EXPECT_GE(stopped(server), 0);
    }
}

TEST_F(NameLookupTest, AnAddressThatConnectsAndThenFailsHoldsNoLaterLane) {
    aFailingAddressHoldsNoLaterRequest(false);
}

TEST_F(NameLookupTest, AnAddressThatConnectsAndThenFailsHoldsNoLaterSignIn) {
    aFailingAddressHoldsNoLaterRequest(true);
}

// One account floods lanes to a name whose first five addresses drop packets, and once its
// attempts are under way another account sends four at once: they take what four alone take, and
// no lane of either runs out of time. Before, the flood held the server's attempts beside each
// request's first, and the other account's lanes tried one address at a time, each for 2 s (about
// 6 s a lane, against 1.5-2.9 s for the build before the bound), and some of the flood's own ran
// out of time.
TEST_F(NameLookupTest, OneAccountsFloodOfLanesLeavesAnotherAccountsLanesTheirAttempts) {
    constexpr int kFlood = 60;
    constexpr int kFloodRounds = 12;
    constexpr int kOthers = 4;
    constexpr int kLaneSeconds = 5;
    HoldingService service;
    const quint16 port = service.port();
    QByteArray addresses;
    std::vector<std::unique_ptr<DroppingAddress>> dropping;
    for (int a = 0; a < 5; ++a) {
        const QByteArray address = "127.53.8." + QByteArray::number(a + 2);
        addresses += address + ',';
        dropping.push_back(std::make_unique<DroppingAddress>(address.constData(), port));
        ASSERT_TRUE(dropping.back()->ready()) << dropping.back()->why();
    }
    addresses += "127.0.0.1";
    const SqliteFile file;
    const QList<QByteArray> bearers = bearersOfAccounts(file.config, 2, QStringLiteral("flood-"));
    QJsonObject settings = withModels(QStringLiteral("http://localhost:%1/v1").arg(port), kLaneSeconds);
    lanesUnlimited(settings);
    const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                             {QStringLiteral("connectionsPerAddress"), 4 * kFlood}};
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    // Each phase on a server of its own: no build remembers anything of the other's.
    const auto started = [&] {
        auto server = std::make_unique<ServerProcess>(
            file.config, limits, kDatabase, settings, std::function<void()>(), 0,
            QList<std::pair<QString, QString>>{
                {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
                {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"), QString::fromLatin1("localhost=0=" + addresses)},
                {QStringLiteral("ASAN_OPTIONS"),
                 QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                                     "verify_asan_link_order=0")}});
        return server->waitServing(20000) ? std::move(server) : nullptr;
    };
    // The other account's four lanes at once, each on a thread of its own.
    const auto others = [&](ServerProcess& server) {
        std::vector<Answer> answers(kOthers);
        std::atomic<int> done = 0;
        std::vector<std::thread> clients;
        for (int n = 0; n < kOthers; ++n) {
            clients.emplace_back([&, n] {
                answers[std::size_t(n)] = blockingExchange(server.port(), laneRequest(bearers[1]));
                ++done;
            });
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return done == kOthers; }, 60000));
        for (std::thread& client : clients)
            client.join();
        Answers all;
        all.all = answers;
        return all;
    };

    const std::unique_ptr<ServerProcess> quiet = started();
    ASSERT_TRUE(quiet);
    const Answers alone = others(*quiet);
    EXPECT_GE(stopped(*quiet), 0);
    ASSERT_EQ(alone.count(200), kOthers) << alone.describe();

    const std::unique_ptr<ServerProcess> server = started();
    ASSERT_TRUE(server);
    std::atomic<bool> over = false;
    std::atomic<int> done = 0;
    std::vector<std::vector<Answer>> flood(kFlood);
    std::vector<std::thread> clients;
    for (int c = 0; c < kFlood; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < kFloodRounds && !over; ++round)
                flood[std::size_t(c)].push_back(blockingExchange(server->port(), laneRequest(bearers[0])));
            ++done;
        });
    }
    // The flood's attempts are under way; for the time a lane takes to try every address they are
    // one for each of its lanes and as many beside as one client may hold (the build before let it
    // hold the server's whole bound).
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsBeingMadeTo(port) >= kFlood; }, 20000));
    // The kernel's table is not read at one instant: a sample taken while lanes close one attempt
    // and open the next can count both, so their median is what is judged.
    std::vector<int> attempts;
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 1500) {
        attempts.push_back(connectionsBeingMadeTo(port));
        QTest::qWait(5);
    }
    std::sort(attempts.begin(), attempts.end());
    const int typicalAttempts = attempts[attempts.size() / 2];
    EXPECT_LE(typicalAttempts, kFlood + server::AddressRace::kMostBesideForClient);
    const Answers beside = others(*server);
    over = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == kFlood; }, 60000));
    for (std::thread& client : clients)
        client.join();

    Answers floodAnswers;
    for (const std::vector<Answer>& lanes : flood)
        floodAnswers.all.insert(floodAnswers.all.end(), lanes.cbegin(), lanes.cend());
    std::cout << "[ figures  ] five dropping addresses first: the other account's four lanes alone "
              << alone.describe() << "; beside " << kFlood << " flooding clients " << beside.describe()
              << "; the flood's " << floodAnswers.all.size() << " lanes: " << floodAnswers.describe()
              << ", its attempts in flight " << typicalAttempts << " in the median of " << attempts.size()
              << " samples (" << attempts.back() << " at most)\n";
    // Every lane of both was served: none ran out of its time.
    EXPECT_EQ(floodAnswers.count(200), int(floodAnswers.all.size()));
    EXPECT_EQ(beside.count(200), kOthers);
    // The other account's lanes take what they take alone, give or take the busy machine's second.
    EXPECT_LT(beside.last(), alone.last() + 1500);
    EXPECT_GE(stopped(*server), 0);
}

// A request that found nothing known and then waits for the name may have been pre-empted while an
// answer landed: it is answered from what is now kept, not by asking the resolver again. (The
// moment between the two cannot be forced from outside; this is the state the waiter then meets.)
TEST_F(NameLookupTest, AWaiterForANameWhoseAnswerIsKeptIsAnsweredAtOnce) {
    server::HostLookups lookups;
    const QString name = QStringLiteral("localhost");
    QFuture<server::HostAddresses> first = lookups.lookUp(name);
    first.waitForFinished();
    ASSERT_EQ(first.resultCount(), 1);
    ASSERT_FALSE(first.result().addresses.isEmpty()) << first.result().error.toStdString();
    ASSERT_TRUE(lookups.known(name));
    for (int waiter = 0; waiter < 20; ++waiter) {
        const QFuture<server::HostAddresses> kept = lookups.lookUp(name);
        ASSERT_TRUE(kept.isFinished()) << "waiter " << waiter << " started a lookup";
        ASSERT_EQ(kept.resultCount(), 1);
        EXPECT_EQ(kept.result().addresses, first.result().addresses);
    }
}

// A provider that cannot be reached, or answers what is no HTTP: the sign-in is answered 502, and
// the log says why in the connection's own words and names the provider's name, port and address
// (before: only that it could not be reached; for an answer that was no HTTP, that "the model
// service's" could not be read).
TEST_F(NameLookupTest, ASignInWhoseProviderCannotBeReachedLogsWhy) {
    const SystemClock clock;
    FakeOpenIDProvider provider(clock);
    const ServiceCertificate untrusted("localhost");
    TlsFront front(provider.http().port(), untrusted.path(), untrusted.keyPath());
    // Answers any request head with a line that is no HTTP.
    QTcpServer garbage;
    QObject::connect(&garbage, &QTcpServer::pendingConnectionAvailable, &garbage, [&garbage] {
        while (QTcpSocket* socket = garbage.nextPendingConnection()) {
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("SSH-2.0-OpenSSH_9.2\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    ASSERT_TRUE(garbage.listen(QHostAddress::LocalHost, 0));
    const server::ProviderConfig config = provider.config(QStringLiteral("google"));
    const auto port = [](quint16 number) { return QByteArray::number(number); };
    const struct {
        const char* name;
        QString jwksUri;
        QList<QByteArray> logged;
    } rows[] = {
        {"a certificate nobody trusts",
         QStringLiteral("https://localhost:%1/jwks").arg(front.port()),
         {"certificate", "localhost:" + port(front.port()) + " at 127.0.0.1"}},
        {"a port nobody listens on",
         QStringLiteral("http://127.0.0.1:1/jwks"),
         {"Connection refused", "127.0.0.1:1"}},
        {"an answer that is no HTTP",
         QStringLiteral("http://localhost:%1/jwks").arg(garbage.serverPort()),
         {"answer could not be read", "localhost:" + port(garbage.serverPort()) + " at 127.0.0.1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SqliteFile file;
        QJsonObject settings;
        settings.insert(
            QStringLiteral("providers"),
            QJsonObject{
                {QStringLiteral("google"),
                 QJsonObject{
                     {QStringLiteral("issuer"), config.issuer},
                     {QStringLiteral("authorizationEndpoint"), config.authorizationEndpoint.toString()},
                     {QStringLiteral("tokenEndpoint"), config.tokenEndpoint.toString()},
                     {QStringLiteral("jwksUri"), row.jwksUri},
                     {QStringLiteral("clientId"), config.clientId},
                     {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}}}});
        ServerProcess server(file.config, kLimits, kDatabase, settings);
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const Answer answer =
            exchange(server.port(),
                     signInRequest(provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId)), 20000);
        EXPECT_EQ(answer.status, 502) << answer.body.left(300).toStdString();
        EXPECT_GE(stopped(server), 0);
        const QList<QByteArray> lines = linesOf(server.log(), {"sign-in refused"});
        std::cout << "[ figures  ] " << row.name << ": " << lines.value(0).left(300).toStdString() << "\n";
        ASSERT_EQ(lines.size(), 1) << server.log().toStdString();
        for (const QByteArray& logged : row.logged) {
            EXPECT_TRUE(lines.front().contains(logged)) << logged.toStdString();
            // Nothing of it goes to the client.
            EXPECT_FALSE(answer.body.contains(logged));
        }
        // The peer that answered is named as what it is.
        EXPECT_FALSE(lines.front().contains("model service"));
    }
}

// Requests sent from `client` (a loopback address) on a thread of its own, blocking.
Answer blockingExchangeFrom(const char* client, quint16 port, const QByteArray& request) {
    QElapsedTimer took;
    took.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{30, 0};
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, client, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            bytes.append(buffer, n);
    }
    ::close(fd);
    return parse(bytes, took.elapsed());
}

// Five clients flood requests to a service that is down (every address drops packets), so that
// their attempts fill the server's, and another client's request goes to a name whose first address
// lost the first SYN (its path dropped packets for 300 ms) and whose other two drop packets: it is
// served when the lost SYN's address answers again, as it is with no flood beside it. Before, a
// request that found no room gave each address up after 250 ms and kept only the last: it never
// tried the first address again and failed at its deadline.
TEST_F(NameLookupTest, AnotherClientsFloodCostsNoRequestTheAddressThatLostItsFirstSyn) {
    constexpr int kFlooders = 5;
    constexpr int kEachFlooder = 12;
    constexpr int kSeconds = 6;
    constexpr int kLosingMs = 300;
    const struct {
        const char* name;
        // The honest client signs in while accounts flood lanes; else it sends a lane while
        // addresses flood sign-ins.
        bool honestSignsIn;
    } rows[] = {
        {"a sign-in beside five accounts' lanes", true},
        {"a lane beside five addresses' sign-ins", false},
    };
    const QList<QByteArray> addresses{"127.53.12.2", "127.53.12.3", "127.53.12.4"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HoldingService service;
        const SystemClock clock;
        FakeOpenIDProvider provider(clock);
        const quint16 honestPort = row.honestSignsIn ? provider.http().port() : service.port();
        const quint16 floodPort = row.honestSignsIn ? service.port() : provider.http().port();
        std::vector<std::unique_ptr<DroppingAddress>> dropping;
        for (const QByteArray& address : addresses) {
            for (quint16 port : {honestPort, floodPort}) {
                if (port == honestPort && address == addresses.front())
                    continue;
                dropping.push_back(std::make_unique<DroppingAddress>(address.constData(), port));
                ASSERT_TRUE(dropping.back()->ready()) << dropping.back()->why();
            }
        }
        const SqliteFile file;
        const QList<QByteArray> bearers = bearersOfAccounts(file.config, kFlooders + 1, QStringLiteral("f-"));
        QJsonObject settings =
            withModels(QStringLiteral("http://localhost:%1/v1").arg(service.port()), kSeconds);
        lanesUnlimited(settings);
        settings.insert(QStringLiteral("providers"), providerSettings(provider));
        const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                 {QStringLiteral("providerTimeoutSeconds"), kSeconds},
                                 {QStringLiteral("authRequestsPerMinute"), 1000},
                                 {QStringLiteral("connectionsPerAddress"), 1000}};
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        // Each phase on a server of its own: a sign-in's keys are fetched anew.
        const auto started = [&] {
            auto server = std::make_unique<ServerProcess>(
                file.config, limits, kDatabase, settings, std::function<void()>(), 0,
                QList<std::pair<QString, QString>>{
                    {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_HELD_RESOLVER)},
                    {QStringLiteral("WOBBLEFEN_RESOLVER_RULES"),
                     QString::fromLatin1("localhost=0=" + addresses.join(','))},
                    {QStringLiteral("ASAN_OPTIONS"),
                     QString::fromLatin1(sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                                         "verify_asan_link_order=0")}});
            return server->waitServing(20000) ? std::move(server) : nullptr;
        };
        const QByteArray idToken = provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
        const QByteArray honestRequest =
            row.honestSignsIn ? signInRequest(idToken) : laneRequest(bearers.back());
        // The honest request, while the first address loses what comes in its first moment.
        const auto honest = [&](ServerProcess& server) {
            PlainFront first(honestPort, QHostAddress(QString::fromLatin1(addresses.front())), honestPort,
                             true);
            EXPECT_TRUE(first.losing());
            Answer answer;
            std::atomic<bool> done = false;
            std::thread client([&] {
                answer = blockingExchangeFrom("127.0.0.1", server.port(), honestRequest);
                done = true;
            });
            QTest::qWait(kLosingMs);
            first.stopLosing();
            EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
            client.join();
            return answer;
        };

        Answer alone;
        {
            const std::unique_ptr<ServerProcess> quiet = started();
            ASSERT_TRUE(quiet);
            alone = honest(*quiet);
            EXPECT_GE(stopped(*quiet), 0);
        }
        const std::unique_ptr<ServerProcess> server = started();
        ASSERT_TRUE(server);
        std::atomic<int> done = 0;
        std::vector<std::thread> clients;
        for (int c = 0; c < kFlooders * kEachFlooder; ++c) {
            clients.emplace_back([&, c] {
                const int flooder = c % kFlooders;
                const std::string from = "127.0.0." + std::to_string(flooder + 2);
                if (row.honestSignsIn)
                    blockingExchange(server->port(), laneRequest(bearers[flooder]));
                else
                    blockingExchangeFrom(from.c_str(), server->port(), signInRequest(idToken));
                ++done;
            });
        }
        // The flood's attempts fill the server's: one for each of its requests and all beside.
        const int filled = kFlooders * kEachFlooder + server::AddressRace::kMostBesideInServer;
        EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsBeingMadeTo(floodPort) >= filled; }, 20000));
        const Answer beside = honest(*server);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done == kFlooders * kEachFlooder; }, 60000));
        for (std::thread& client : clients)
            client.join();
        std::cout << "[ figures  ] " << row.name << ": alone " << describe(alone) << "; beside the flood "
                  << describe(beside) << "\n";
        EXPECT_EQ(alone.status, 200);
        EXPECT_EQ(beside.status, 200) << server->log().right(2000).toStdString();
        EXPECT_LT(beside.ms, alone.ms + 1500);
        EXPECT_GE(stopped(*server), 0);
    }
}

} // namespace name_lookups
