// The backend under the load of many signed-in apps: the real server binary, driven over keep-alive
// connections on 127.0.0.1 with a mix of cloud sync (PUT, GET, manifest) and meme backup (PUT, GET,
// manifest) requests, in three configurations: SQLite; one instance on a temporary PostgreSQL
// cluster started the way the postgres test label starts one; two instances on that same database.
// Each configuration is seeded (every account's files stored once), warmed up, then runs a fixed
// number of requests; it prints requests/s, the p50 and p99 latency, the errors (any answer other
// than 2xx, a dropped connection, no answer in time) and each server's resident memory when idle,
// before the run (after the warm-up) and after it. The clients run on a few threads so that
// polling fifty sockets from one thread is not what is measured. Nothing leaves 127.0.0.1, and
// every pass ends by itself at its request count or its time limit.
//
// Given four cores or more, the benchmark stands in for separate machines: the cores it may use
// are dealt into four sets (the clients, PostgreSQL, the first server, the second server) and each
// process is bound to its own, so that a second instance brings cores of its own as a second
// machine would, instead of sharing the first one's.
//
//   server_load_bench [requests=20000] [clients=50] [accounts=10] [sqlite|postgres|all=all]
//                     [connections=the server's default]
#include "BenchFigures.h"
#include "core/Clock.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"
#include "support/TestDatabase.h"
#include "wire/SyncNames.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::bench;

namespace {

// No single request may take longer; one that does counts as an error and its client stops.
constexpr int kRequestTimeoutMs = 30000;
// A whole pass stops here even when requests are left.
constexpr int kPassTimeoutMs = 600000;

// What an account stores: a few data files of cloud sync and a folder of backed-up memes, with
// their contents (the same for every account, which the server does not know).
struct Corpus {
    QList<QPair<QString, QByteArray>> syncFiles;
    QList<QPair<QString, QByteArray>> memes;

    static Corpus make() {
        std::mt19937 random(7);
        // Data files are JSON, which compresses; memes are pictures, which do not.
        const auto json = [&](qsizetype size) {
            QByteArray data = "[";
            while (data.size() < size - 80)
                data += "{\"id\":\"" + QByteArray::number(quint32(random()), 16) + "\",\"text\":\"note " +
                        QByteArray::number(quint32(random() % 100000)) +
                        "\",\"at\":" + QByteArray::number(quint32(random())) + "},";
            data.chop(1);
            return data + "]";
        };
        const auto picture = [&](qsizetype size) {
            QByteArray data(size, Qt::Uninitialized);
            for (char& c : data)
                c = char(random());
            return data;
        };
        Corpus corpus;
        const QList<QPair<QString, qsizetype>> files{{QStringLiteral("settings.json"), 2 * 1024},
                                                     {QStringLiteral("usage.json"), 4 * 1024},
                                                     {QStringLiteral("activity.json"), 16 * 1024},
                                                     {QStringLiteral("chat.json"), 32 * 1024},
                                                     {QStringLiteral("memory.json"), 48 * 1024}};
        for (const auto& [name, size] : files) {
            Q_ASSERT(SyncNames::isDataFileName(name));
            corpus.syncFiles.append({name, json(size)});
        }
        for (int i = 0; i < 8; ++i)
            corpus.memes.append({QStringLiteral("m%1.png").arg(i), picture(40 * 1024 + i * 12 * 1024)});
        return corpus;
    }
};

struct Target {
    quint16 port = 0;
    QByteArray prefix;
};

// What every client shares: where to send, whom to send as, and how many requests are left.
struct Plan {
    const Corpus* corpus = nullptr;
    QList<QByteArray> tokens;
    QList<Target> targets;
    // Only PUTs of every file of the client's account, in order, once (the seeding pass).
    bool seedOnly = false;
    std::atomic<qint64> remaining{0};
    std::atomic<int> finished{0};
};

// One keep-alive client: one request at a time on one connection, as an app does, each answer
// read whole before the next request goes.
class LoadClient final : public QObject {
public:
    LoadClient(Plan& plan, int index)
        : m_plan(plan), m_index(index), m_account(index % int(plan.tokens.size())),
          m_target(plan.targets[index % plan.targets.size()]), m_random(quint32(1000 + index)),
          m_socket(this), m_timeout(this) {
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(kRequestTimeoutMs);
        connect(&m_timeout, &QTimer::timeout, this, [this] { fail(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            if (m_waiting)
                fail();
        });
        // A refused or reset connection ends the client; the errors count what it could not send.
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_waiting)
                fail();
        });
        m_socket.connectToHost(QHostAddress::LocalHost, m_target.port);
        next();
    }

    const std::vector<double>& latenciesMs() const { return m_latencies; }
    int errors() const { return m_errors; }
    int done() const { return int(m_latencies.size()); }
    QMap<int, int> statuses() const { return m_statuses; }

private:
    QByteArray request() {
        const Corpus& corpus = *m_plan.corpus;
        const QByteArray auth = "Authorization: Bearer " + m_plan.tokens[m_account] + "\r\n";
        const auto make = [&](const char* method, const QString& path, const QByteArray& body) -> QByteArray {
            return QByteArray(method) + ' ' + m_target.prefix + path.toUtf8() +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                   "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        if (m_plan.seedOnly) {
            const qsizetype i = m_seeded++;
            if (i < corpus.syncFiles.size())
                return make("PUT", QStringLiteral("/sync/") + corpus.syncFiles[i].first,
                            corpus.syncFiles[i].second);
            const auto& meme = corpus.memes[i - corpus.syncFiles.size()];
            return make("PUT", QStringLiteral("/sync/memes/Bench/") + meme.first, meme.second);
        }
        const auto& file = corpus.syncFiles[m_random() % corpus.syncFiles.size()];
        const auto& meme = corpus.memes[m_random() % corpus.memes.size()];
        // Of every 100 requests: what an app's sync and meme backup runs send, reads first.
        const int roll = int(m_random() % 100);
        if (roll < 25)
            return make("GET", QStringLiteral("/sync/") + file.first, QByteArray());
        if (roll < 45)
            return make("PUT", QStringLiteral("/sync/") + file.first, file.second);
        if (roll < 60)
            return make("GET", QStringLiteral("/sync/manifest"), QByteArray());
        if (roll < 80)
            return make("GET", QStringLiteral("/sync/memes/Bench/") + meme.first, QByteArray());
        if (roll < 90)
            return make("PUT", QStringLiteral("/sync/memes/Bench/") + meme.first, meme.second);
        return make("GET", QStringLiteral("/sync/memes/manifest"), QByteArray());
    }

    void next() {
        const qsizetype seedCount = m_plan.corpus->syncFiles.size() + m_plan.corpus->memes.size();
        const bool more = m_plan.seedOnly ? m_seeded < seedCount : m_plan.remaining.fetch_sub(1) > 0;
        if (!more) {
            stop();
            return;
        }
        m_wire.clear();
        m_waiting = true;
        m_sentNs = nowNs();
        m_timeout.start();
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            fail();
        else
            m_socket.write(request());
    }

    void read() {
        m_wire += m_socket.readAll();
        const qsizetype headEnd = m_wire.indexOf("\r\n\r\n");
        if (!m_waiting || headEnd < 0)
            return;
        static const QRegularExpression lengthHeader(QStringLiteral("(?i)\r\ncontent-length:\\s*(\\d+)"));
        const auto length = lengthHeader.match(QString::fromLatin1(m_wire.left(headEnd)));
        if (m_wire.size() < headEnd + 4 + (length.hasMatch() ? length.captured(1).toLongLong() : 0))
            return;
        m_timeout.stop();
        m_waiting = false;
        const int status = m_wire.mid(9, 3).toInt();
        m_latencies.push_back(double(nowNs() - m_sentNs) / 1e6);
        ++m_statuses[status];
        if (status < 200 || status > 299)
            ++m_errors;
        next();
    }

    void fail() {
        ++m_errors;
        ++m_statuses[0];
        stop();
    }

    void stop() {
        m_timeout.stop();
        m_waiting = false;
        if (std::exchange(m_stopped, true))
            return;
        m_socket.disconnectFromHost();
        ++m_plan.finished;
    }

    Plan& m_plan;
    int m_index;
    int m_account;
    Target m_target;
    std::mt19937 m_random;
    QTcpSocket m_socket;
    QTimer m_timeout;
    QByteArray m_wire;
    qint64 m_sentNs = 0;
    qsizetype m_seeded = 0;
    bool m_waiting = false;
    bool m_stopped = false;
    std::vector<double> m_latencies;
    QMap<int, int> m_statuses;
    int m_errors = 0;
};

struct Pass {
    std::vector<double> latenciesMs;
    QMap<int, int> statuses;
    int errors = 0;
    int done = 0;
    double seconds = 0;
};

Pass runClients(ThreadPool& threads, Plan& plan, int clients) {
    plan.finished = 0;
    std::vector<LoadClient*> made(size_t(clients), nullptr);
    const qint64 started = nowNs();
    for (int i = 0; i < clients; ++i) {
        QMetaObject::invokeMethod(
            threads.at(i)->eventDispatcher(),
            [&made, &plan, i] { made[size_t(i)] = new LoadClient(plan, i); }, Qt::BlockingQueuedConnection);
    }
    const qint64 deadline = started + qint64(kPassTimeoutMs) * 1000000;
    while (plan.finished.load() < clients && nowNs() < deadline)
        QThread::msleep(5);
    Pass pass;
    pass.seconds = double(nowNs() - started) / 1e9;
    for (int i = 0; i < clients; ++i) {
        QMetaObject::invokeMethod(
            threads.at(i)->eventDispatcher(),
            [&pass, client = made[size_t(i)]] {
                pass.latenciesMs.insert(pass.latenciesMs.end(), client->latenciesMs().begin(),
                                        client->latenciesMs().end());
                pass.errors += client->errors();
                pass.done += client->done();
                for (auto it = client->statuses().cbegin(); it != client->statuses().cend(); ++it)
                    pass.statuses[it.key()] += it.value();
                delete client;
            },
            Qt::BlockingQueuedConnection);
    }
    return pass;
}

// CPU time of a process and of its children so far (the PostgreSQL server and its backends).
double familyCpu(qint64 parent) {
    if (parent <= 0)
        return 0;
    double total = cpuOf(parent).first;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number) {
            const auto [cpu, ppid] = cpuOf(pid);
            if (ppid == parent)
                total += cpu;
        }
    }
    return total;
}

// Busy and total CPU time so far of every core, in clock ticks.
using CoreTicks = std::map<int, std::pair<qint64, qint64>>;

CoreTicks coreTicks() {
    CoreTicks ticks;
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return ticks;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        // "cpuN user nice system idle iowait irq softirq steal …"; the first line sums every core.
        if (!line.startsWith("cpu") || line.startsWith("cpu "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool number = false;
        const int core = fields[0].mid(3).toInt(&number);
        if (!number)
            continue;
        qint64 total = 0;
        for (qsizetype i = 1; i < fields.size(); ++i)
            total += fields[i].toLongLong();
        ticks[core] = {total - fields.value(4).toLongLong() - fields.value(5).toLongLong(), total};
    }
    return ticks;
}

// How busy the cores of a set were between two readings, in per cent.
double busyPercent(const CoreTicks& before, const CoreTicks& after, const cpu_set_t& set) {
    qint64 busy = 0;
    qint64 total = 0;
    for (const auto& [core, ticks] : after) {
        if (core >= CPU_SETSIZE || !CPU_ISSET(core, &set) || !before.contains(core))
            continue;
        busy += ticks.first - before.at(core).first;
        total += ticks.second - before.at(core).second;
    }
    return total > 0 ? 100.0 * double(busy) / double(total) : 0.0;
}

// The cores of each party, when there are enough to give each a set of its own.
struct Layout {
    bool pinned = false;
    cpu_set_t all;
    cpu_set_t clients;
    cpu_set_t database;
    std::array<cpu_set_t, 2> servers;

    static Layout deal() {
        Layout layout;
        CPU_ZERO(&layout.all);
        if (sched_getaffinity(0, sizeof(layout.all), &layout.all) != 0)
            return layout;
        std::vector<int> cores;
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &layout.all))
                cores.push_back(core);
        }
        if (cores.size() < 4)
            return layout;
        for (cpu_set_t* set : {&layout.clients, &layout.database, &layout.servers[0], &layout.servers[1]})
            CPU_ZERO(set);
        // A quarter for each server, an eighth (at least one core) for the clients, which do
        // little, and the rest for the database, as a database machine is usually the larger one.
        const size_t perServer = cores.size() / 4;
        const size_t forClients = std::max<size_t>(1, cores.size() / 8);
        size_t next = 0;
        const auto take = [&](cpu_set_t& set, size_t count) {
            for (size_t i = 0; i < count; ++i)
                CPU_SET(cores[next++], &set);
        };
        take(layout.clients, forClients);
        take(layout.database, cores.size() - forClients - 2 * perServer);
        take(layout.servers[0], perServer);
        take(layout.servers[1], perServer);
        layout.pinned = true;
        return layout;
    }

    static QString describe(const cpu_set_t& set) {
        QStringList cores;
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &set))
                cores.append(QString::number(core));
        }
        return cores.join(u',');
    }

    // Binds a process about to start (and what it starts) to a set; nothing without a layout.
    void bind(QProcess& process, const cpu_set_t& set) const {
        if (!pinned)
            return;
        process.setChildProcessModifier([set] { sched_setaffinity(0, sizeof(set), &set); });
    }
};

Layout g_layout;

// One running server process.
struct Instance {
    std::unique_ptr<QProcess> process;
    Target target;
    qint64 idleKiB = 0;
    qint64 beforeKiB = 0;
    qint64 afterKiB = 0;
};

std::unique_ptr<Instance> startServer(const QString& settingsPath, int index) {
    auto instance = std::make_unique<Instance>();
    instance->process = std::make_unique<QProcess>();
    g_layout.bind(*instance->process, g_layout.servers[size_t(index % 2)]);
    // One line per request; it goes nowhere during the measurement.
    instance->process->setStandardErrorFile(QProcess::nullDevice());
    instance->process->start(QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                             {QStringLiteral("--config"), settingsPath});
    if (!instance->process->waitForStarted(5000) || !instance->process->waitForReadyRead(30000))
        return nullptr;
    const QRegularExpressionMatch base =
        QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)(/\\S*)"))
            .match(QString::fromUtf8(instance->process->readAll()));
    if (!base.hasMatch())
        return nullptr;
    instance->target = {quint16(base.captured(1).toUInt()), base.captured(2).toUtf8()};
    instance->idleKiB = residentKiB(instance->process->processId());
    return instance;
}

// Accounts with a session each, made straight in the database as the server would make them.
QList<QByteArray> makeAccounts(const server::DatabaseConfig& config, int count) {
    const SystemClock clock;
    const auto db = server::Database::open(config);
    db->migrate();
    server::AccountStore accounts(*db, clock);
    server::SessionStore sessions(*db, clock);
    QList<QByteArray> tokens;
    for (int i = 0; i < count; ++i) {
        const QString id =
            accounts.signInAccount(QStringLiteral("google"), QStringLiteral("bench-%1").arg(i), std::nullopt);
        tokens.append(sessions.createSession(id, 24 * 3600).token.toUtf8());
    }
    return tokens;
}

// Each server's database connections when set, else the server's default.
int g_connections = 0;

// The PostgreSQL server of the benchmark's cluster, or 0 (SQLite).
qint64 g_postmaster = 0;

struct Outcome {
    double requestsPerSecond = 0;
    int errors = 0;
    double p99 = 0;
    bool memoryHeld = true;
};

Outcome measure(const char* name, const server::DatabaseConfig& database, int instances, int requests,
                int clients, int accounts, QTemporaryDir& folder, ThreadPool& threads, const Corpus& corpus) {
    Plan plan;
    plan.corpus = &corpus;
    plan.tokens = makeAccounts(database, accounts);
    QJsonObject databaseSettings;
    if (database.engine == server::DatabaseConfig::Engine::sqlite) {
        databaseSettings = {{QStringLiteral("path"), database.path}};
    } else {
        databaseSettings = {{QStringLiteral("engine"), QStringLiteral("postgres")},
                            {QStringLiteral("host"), database.host},
                            {QStringLiteral("name"), database.name},
                            {QStringLiteral("user"), database.user}};
    }
    if (g_connections > 0)
        databaseSettings.insert(QStringLiteral("connections"), g_connections);
    const QJsonObject settings{{QStringLiteral("address"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("port"), 0},
                               {QStringLiteral("database"), databaseSettings}};
    const QString settingsPath = folder.filePath(QStringLiteral("%1.json").arg(QString::fromLatin1(name)));
    QFile settingsFile(settingsPath);
    if (!settingsFile.open(QIODevice::WriteOnly))
        return {};
    settingsFile.write(QJsonDocument(settings).toJson());
    settingsFile.close();

    std::vector<std::unique_ptr<Instance>> servers;
    for (int i = 0; i < instances; ++i) {
        servers.push_back(startServer(settingsPath, i));
        if (!servers.back()) {
            std::fprintf(stderr, "%s: a server did not start\n", name);
            return {};
        }
        plan.targets.append(servers.back()->target);
    }

    // Every account's files once, then a warm-up of the mix.
    plan.seedOnly = true;
    const Pass seeded = runClients(threads, plan, accounts);
    plan.seedOnly = false;
    plan.remaining = std::max(requests / 10, clients);
    const Pass warm = runClients(threads, plan, clients);
    for (const auto& server : servers)
        server->beforeKiB = residentKiB(server->process->processId());

    plan.remaining = requests;
    double serversCpu = 0;
    for (const auto& server : servers)
        serversCpu -= cpuOf(server->process->processId()).first;
    const double databaseCpu = -familyCpu(g_postmaster);
    const CoreTicks ticksBefore = coreTicks();
    const Pass pass = runClients(threads, plan, clients);
    const CoreTicks ticksAfter = coreTicks();
    for (const auto& server : servers) {
        server->afterKiB = residentKiB(server->process->processId());
        serversCpu += cpuOf(server->process->processId()).first;
    }
    const double databaseUsed = databaseCpu + familyCpu(g_postmaster);

    Outcome outcome;
    outcome.requestsPerSecond = pass.done / pass.seconds;
    outcome.errors = pass.errors + seeded.errors + warm.errors;
    outcome.p99 = percentile(pass.latenciesMs, 0.99);
    std::printf("%-16s %6.0f requests/s  p50 %7.2f ms  p99 %7.2f ms  errors %d (seeding %d, warm-up %d)  "
                "%d requests in %.1f s\n",
                name, outcome.requestsPerSecond, percentile(pass.latenciesMs, 0.5), outcome.p99, pass.errors,
                seeded.errors, warm.errors, pass.done, pass.seconds);
    std::printf("%-16s CPU per request: %.2f ms in the server%s, %.2f ms in PostgreSQL\n", "",
                1000 * serversCpu / qMax(1, pass.done), servers.size() > 1 ? "s" : "",
                1000 * databaseUsed / qMax(1, pass.done));
    // Everything on them counts, the benchmark's own clients included.
    if (g_layout.pinned) {
        std::printf("%-16s cores busy: clients %.0f %%, PostgreSQL %.0f %%, first server %.0f %%, second "
                    "server %.0f %%\n",
                    "", busyPercent(ticksBefore, ticksAfter, g_layout.clients),
                    busyPercent(ticksBefore, ticksAfter, g_layout.database),
                    busyPercent(ticksBefore, ticksAfter, g_layout.servers[0]),
                    busyPercent(ticksBefore, ticksAfter, g_layout.servers[1]));
    } else {
        std::printf("%-16s its %d cores were %.0f %% busy\n", "", CPU_COUNT(&g_layout.all),
                    busyPercent(ticksBefore, ticksAfter, g_layout.all));
    }
    if (outcome.errors > 0) {
        QStringList statuses;
        for (const Pass* p : {&seeded, &warm, &pass})
            for (auto it = p->statuses.cbegin(); it != p->statuses.cend(); ++it)
                statuses.append(QStringLiteral("%1×%2").arg(it.key()).arg(it.value()));
        std::printf("%-16s answers (0: none): %s\n", "", qPrintable(statuses.join(u' ')));
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        const Instance& server = *servers[i];
        const double growth = server.beforeKiB ? double(server.afterKiB) / double(server.beforeKiB) - 1 : 0;
        outcome.memoryHeld = outcome.memoryHeld && growth <= 0.10;
        std::printf(
            "%-16s server %zu resident: %.1f MiB idle, %.1f MiB before the run, %.1f MiB after (%+.1f %%)\n",
            "", i + 1, server.idleKiB / 1024.0, server.beforeKiB / 1024.0, server.afterKiB / 1024.0,
            100 * growth);
        server.process->terminate();
        server.process->waitForFinished(10000);
    }
    return outcome;
}

// The temporary PostgreSQL cluster of the postgres test label, for as long as it lives.
class Cluster {
public:
    explicit Cluster(QTemporaryDir& folder) : m_state(folder.filePath(QStringLiteral("postgres.state"))) {
        QProcess start;
        start.setProcessChannelMode(QProcess::ForwardedChannels);
        g_layout.bind(start, g_layout.database);
        start.start(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER), {QStringLiteral("start"), m_state});
        m_running = start.waitForFinished(120000) && start.exitStatus() == QProcess::NormalExit &&
                    start.exitCode() == 0;
        if (!m_running)
            return;
        qputenv("WOBBLEFEN_TEST_PG_STATE", m_state.toLocal8Bit());
        QFile state(m_state);
        if (state.open(QIODevice::ReadOnly)) {
            QFile postmaster(QString::fromLocal8Bit(state.readAll().trimmed()) +
                             QStringLiteral("/data/postmaster.pid"));
            if (postmaster.open(QIODevice::ReadOnly))
                g_postmaster = postmaster.readLine().trimmed().toLongLong();
        }
    }
    ~Cluster() {
        QProcess::execute(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER), {QStringLiteral("stop"), m_state});
    }
    bool running() const { return m_running; }

private:
    QString m_state;
    bool m_running = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    const int accounts = argc > 3 ? std::atoi(argv[3]) : 10;
    const QByteArray which = argc > 4 ? QByteArray(argv[4]) : QByteArray("all");
    g_connections = argc > 5 ? std::atoi(argv[5]) : 0;
    if (requests <= 0 || clients <= 0 || accounts <= 0 ||
        !QList<QByteArray>{"sqlite", "postgres", "all"}.contains(which) || g_connections < 0) {
        std::fprintf(stderr, "usage: server_load_bench [requests] [clients] [accounts] [sqlite|postgres|all] "
                             "[connections]\n");
        return 2;
    }
    // Before any thread starts, so that the client threads keep to the clients' cores.
    g_layout = Layout::deal();
    if (g_layout.pinned) {
        sched_setaffinity(0, sizeof(g_layout.clients), &g_layout.clients);
        std::printf("cores: clients %s, PostgreSQL %s, first server %s, second server %s\n",
                    qPrintable(Layout::describe(g_layout.clients)),
                    qPrintable(Layout::describe(g_layout.database)),
                    qPrintable(Layout::describe(g_layout.servers[0])),
                    qPrintable(Layout::describe(g_layout.servers[1])));
    } else {
        std::printf("cores: fewer than four, so every process shares them\n");
    }
    QTemporaryDir folder;
    ThreadPool threads;
    const Corpus corpus = Corpus::make();
    std::printf(
        "%d requests from %d keep-alive clients over %d accounts: of each 100, 25 sync GET, 20 sync "
        "PUT (JSON, 2-48 KiB), 15 sync manifest, 20 meme GET, 10 meme PUT (pictures, 40-124 KiB), 10 meme "
        "manifest\n",
        requests, clients, accounts);
    std::fflush(stdout);

    bool ok = true;
    Outcome sqlite;
    if (which != "postgres") {
        server::DatabaseConfig database;
        database.path = folder.filePath(QStringLiteral("server.sqlite"));
        sqlite = measure("sqlite", database, 1, requests, clients, accounts, folder, threads, corpus);
        ok = ok && sqlite.errors == 0;
    }
    if (which != "sqlite") {
        Cluster cluster(folder);
        if (!cluster.running()) {
            std::fprintf(stderr, "the PostgreSQL cluster did not start\n");
            return 1;
        }
        Outcome one;
        Outcome two;
        {
            const test::TestDatabase database;
            one = measure("postgres x1", database.config(), 1, requests, clients, accounts, folder, threads,
                          corpus);
        }
        {
            const test::TestDatabase database;
            two = measure("postgres x2", database.config(), 2, requests, clients, accounts, folder, threads,
                          corpus);
        }
        const double scale = one.requestsPerSecond > 0 ? two.requestsPerSecond / one.requestsPerSecond : 0;
        std::printf(
            "postgres: two instances serve %.2fx one (goal: 1.7x); one instance serves %.0f requests/s",
            scale, one.requestsPerSecond);
        if (sqlite.requestsPerSecond > 0)
            std::printf(", SQLite %.0f (%.0f %% of it)", sqlite.requestsPerSecond,
                        100 * one.requestsPerSecond / sqlite.requestsPerSecond);
        std::printf("\n");
        ok = ok && one.errors == 0 && two.errors == 0;
        std::printf("goals: %s 1.7x, %s errors, %s p99 under 250 ms, %s memory within 10 %%\n",
                    scale >= 1.7 ? "met" : "MISSED", ok ? "no" : "SOME",
                    std::max({sqlite.p99, one.p99, two.p99}) < 250 ? "met" : "MISSED",
                    sqlite.memoryHeld && one.memoryHeld && two.memoryHeld ? "met" : "MISSED");
    }
    return ok ? 0 : 2;
}
