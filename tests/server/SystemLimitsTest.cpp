// The server binary under the limits a container or a service manager puts on a process: on its
// address space (ulimit -v, RLIMIT_AS) and on the tasks of its user (RLIMIT_NPROC, as systemd's
// TasksMax does). At start it either serves or exits non-zero with one line saying why, never
// hangs; work that no thread can be had for is refused at once (503) while the rest is served; many
// clients storing and fetching large memes are served within the address space the README names;
// and SIGTERM ends it within its grace period whatever was refused. With its descriptors (ulimit -n)
// running out under many clients, what the database cannot do for want of them is answered 503 with
// Retry-After, never 500, and nothing it acknowledged is lost.
#include "BlockingClient.h"
#include "OneRequest.h"
#include "ProcessFigures.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace system_limits {

constexpr qint64 kMebibyte = 1024 * 1024;
// What the README's limits name: the address space the server needs for 60 clients storing and
// fetching memes of up to 8 MiB, and its threads besides its database connections.
constexpr qint64 kNamedAddressSpace = 700 * kMebibyte;
constexpr int kThreadsBesideConnections = 4;
constexpr int kMostWorkThreads = 4;
// Database connections of the servers here, so that their threads do not depend on the machine.
constexpr int kConnections = 2;
constexpr int kGraceSeconds = 3;

// A user of its own for this test process (the count of tasks is kept per user, across the
// machine), who owns nothing else and runs nothing else.
uid_t testUser() {
    return uid_t(200000 + ::getpid() % 100000);
}

// A SQLite file with one signed-in account, which `user` (when not root) may open.
struct SqliteFile {
    explicit SqliteFile(uid_t user = 0) {
        config.engine = server::DatabaseConfig::Engine::sqlite;
        config.path = folder.filePath(QStringLiteral("server.sqlite"));
        bearer = signedInBearer(config);
        if (user != 0) {
            [[maybe_unused]] const int a = ::chown(QFile::encodeName(folder.path()).constData(), user, user);
            [[maybe_unused]] const int b = ::chown(QFile::encodeName(config.path).constData(), user, user);
            // The room the database holds for deletes is its file too.
            [[maybe_unused]] const int c =
                ::chown(QFile::encodeName(config.path + QStringLiteral("-room")).constData(), user, user);
        }
    }
    QTemporaryDir folder;
    server::DatabaseConfig config;
    QByteArray bearer;
};

struct Limits {
    // 0: none.
    qint64 addressSpace = 0;
    int tasks = 0;
    int descriptors = 0;
};

std::unique_ptr<ServerProcess> startServer(const SqliteFile& file, Limits limits, uid_t user,
                                           const QJsonObject& serverLimits = {}) {
    return std::make_unique<ServerProcess>(
        file.config, serverLimits, QJsonObject{{QStringLiteral("connections"), kConnections}}, QJsonObject(),
        [limits] {
            if (limits.addressSpace > 0) {
                const rlimit space{rlim_t(limits.addressSpace), rlim_t(limits.addressSpace)};
                ::setrlimit(RLIMIT_AS, &space);
            }
            if (limits.tasks > 0) {
                const rlimit tasks{rlim_t(limits.tasks), rlim_t(limits.tasks)};
                ::setrlimit(RLIMIT_NPROC, &tasks);
            }
            if (limits.descriptors > 0) {
                const rlimit descriptors{rlim_t(limits.descriptors), rlim_t(limits.descriptors)};
                ::setrlimit(RLIMIT_NOFILE, &descriptors);
            }
        },
        user);
}

int threadsOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

qint64 peakAddressSpaceOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The lines the server wrote to its standard error.
QList<QByteArray> logLines(ServerProcess& server) {
    QList<QByteArray> lines = server.log().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// How a start under a limit went: serving (a request answered), or ended with its exit code and
// the lines it wrote; never neither within the time.
struct Outcome {
    bool serving = false;
    bool ended = false;
    bool crashed = false;
    int exitCode = 0;
    QList<QByteArray> lines;
};

Outcome startUnder(const SqliteFile& file, Limits limits, uid_t user) {
    const std::unique_ptr<ServerProcess> server = startServer(file, limits, user);
    Outcome outcome;
    // A start takes well under a second; a hang waits out the whole time.
    if (server->waitServing(20000)) {
        outcome.serving = rawRequest(server->port(), "GET", "/v1/sync/manifest", file.bearer).status == 200;
        return outcome;
    }
    outcome.ended = server->waitEnded(1000);
    if (outcome.ended) {
        outcome.crashed = server->process().exitStatus() != QProcess::NormalExit;
        outcome.exitCode = server->process().exitCode();
    }
    outcome.lines = logLines(*server);
    return outcome;
}

std::string describe(const Outcome& outcome) {
    if (outcome.serving)
        return "serving";
    if (!outcome.ended)
        return "neither serving nor ended";
    std::string text = outcome.crashed ? "crashed" : "exit " + std::to_string(outcome.exitCode);
    for (const QByteArray& line : outcome.lines)
        text += " | " + line.toStdString();
    return text;
}

// Ended by itself with one line that says why, as a service manager shows it.
bool refusedToStart(const Outcome& outcome) {
    return outcome.ended && !outcome.crashed && outcome.exitCode != 0 && outcome.lines.size() == 1 &&
           outcome.lines.first().startsWith("wobblefen-server: cannot start");
}

class SystemLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The binary runs over SQLite either way.
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
    }
    // Limits on tasks bind only a user other than root, whom only root can become.
    static bool canRunAsAnotherUser() { return ::geteuid() == 0; }
};

TEST_F(SystemLimitsTest, UnderATaskLimitTheServerStartsOrExitsWithOneLineNeverHangs) {
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root to run the server as a user of its own";
    const int needed = kThreadsBesideConnections + kConnections;
    const struct {
        int tasks;
        bool serves;
    } rows[] = {
        {1, false}, {2, false}, {needed - 1, false}, {needed, true}, {needed + kMostWorkThreads, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tasks);
        const SqliteFile file(testUser());
        const Outcome outcome = startUnder(file, Limits{0, row.tasks}, testUser());
        std::cout << "[ figures  ] " << row.tasks << " tasks: " << describe(outcome) << "\n";
        if (row.serves)
            EXPECT_TRUE(outcome.serving) << describe(outcome);
        else
            EXPECT_TRUE(refusedToStart(outcome)) << describe(outcome);
    }
}

// The address sanitizer reserves terabytes of address space for itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceTells = false;
#else
constexpr bool kAddressSpaceTells = true;
#endif

TEST_F(SystemLimitsTest, UnderAnAddressSpaceLimitTheServerStartsOrExitsWithOneLineNeverHangs) {
    if (!kAddressSpaceTells)
        GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
    // Below about 220 MiB the system cannot even load the server's libraries.
    for (const qint64 mebibytes : {250, 300, 350, 400, 450, 500, 600, 700}) {
        SCOPED_TRACE(mebibytes);
        const SqliteFile file;
        const Outcome outcome = startUnder(file, Limits{mebibytes * kMebibyte, 0}, 0);
        std::cout << "[ figures  ] " << mebibytes << " MiB of address space: " << describe(outcome) << "\n";
        EXPECT_TRUE(outcome.serving || refusedToStart(outcome)) << describe(outcome);
        if (mebibytes * kMebibyte >= kNamedAddressSpace)
            EXPECT_TRUE(outcome.serving) << describe(outcome);
    }
}

// A request answered on a connection of its own: status, whether it named a time to come back,
// and how long it took.
struct Answered {
    int status = 0;
    bool retryAfter = false;
    qint64 ms = 0;
};

Answered timedRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                      const QByteArray& bearer, const QByteArray& body) {
    QElapsedTimer took;
    took.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        },
        15000);
    Answered answered;
    answered.ms = took.elapsed();
    if (answer.startsWith("HTTP/1.1 "))
        answered.status = answer.mid(9, 3).toInt();
    answered.retryAfter = answer.left(answer.indexOf("\r\n\r\n")).toLower().contains("\r\nretry-after: ");
    return answered;
}

QByteArray memeBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

TEST_F(SystemLimitsTest, WorkNoThreadCanBeHadForIsRefusedAtOnceAndSigtermStillEndsTheServer) {
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root to run the server as a user of its own";
    const SqliteFile file(testUser());
    // Its user may have no task more than the server starts with: every later thread fails, as under
    // a service manager's limit reached by a server that has run a while.
    int threadsAtStart = 0;
    {
        const std::unique_ptr<ServerProcess> unlimited = startServer(file, Limits{}, testUser());
        ASSERT_TRUE(unlimited->waitServing(20000)) << unlimited->log().toStdString();
        threadsAtStart = threadsOf(unlimited->process().processId());
    }
    const std::unique_ptr<ServerProcess> server =
        startServer(file, Limits{0, threadsAtStart}, testUser(),
                    QJsonObject{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}});
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();

    // Each route that hands its body to another thread.
    const struct {
        QByteArray method;
        QByteArray target;
        QByteArray body;
    } rows[] = {{"PUT", "/v1/sync/memes/Cats/big.png", memeBytes(2 * kMebibyte, 1)},
                {"POST", "/v1/memes/submissions", "{}"},
                {"POST", "/v1/memes/submissions/pack", "{}"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method.toStdString() + ' ' + row.target.toStdString());
        const Answered answered = timedRequest(server->port(), row.method, row.target, file.bearer, row.body);
        std::cout << "[ figures  ] " << row.method.toStdString() << ' ' << row.target.toStdString()
                  << " without a thread: " << answered.status << " after " << answered.ms << " ms\n";
        EXPECT_EQ(answered.status, 503);
        EXPECT_TRUE(answered.retryAfter);
    }
    // What needs no other thread is served meanwhile.
    EXPECT_EQ(rawRequest(server->port(), "GET", "/v1/sync/memes/manifest", file.bearer).status, 200);

    QElapsedTimer took;
    took.start();
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitEnded((kGraceSeconds + 5) * 1000)) << server->log().toStdString();
    std::cout << "[ figures  ] SIGTERM after refused work: exit after " << took.elapsed() << " ms (grace "
              << kGraceSeconds << " s)\n";
    EXPECT_EQ(server->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->process().exitCode(), 0);
}

TEST_F(SystemLimitsTest, SixtyClientsStoringAndFetchingLargeMemesAreServedWithinTheNamedAddressSpace) {
    if (!kAddressSpaceTells)
        GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
    constexpr int kClients = 60;
    const SqliteFile file;
    // Of accounts of their own, as people are.
    const QList<QByteArray> bearers = bearersOfAccounts(file.config, kClients, QStringLiteral("c"));
    const std::unique_ptr<ServerProcess> server =
        startServer(file, Limits{kNamedAddressSpace, 0}, 0,
                    QJsonObject{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}});
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
    const qint64 pid = server->process().processId();

    std::atomic<int> stored = 0;
    std::atomic<int> fetched = 0;
    std::atomic<int> busy = 0;
    std::atomic<int> wrong = 0;
    std::mutex statusesGuard;
    std::map<int, int> statuses;
    std::atomic<int> mostThreads = 0;
    std::atomic<bool> loadOver = false;
    std::thread watch([&] {
        while (!loadOver) {
            mostThreads = qMax(mostThreads.load(), threadsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QElapsedTimer took;
    took.start();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto client = std::make_unique<BlockingClient>(server->port());
            const qint64 size = 6 * kMebibyte + c % 3 * kMebibyte;
            const QByteArray target = "/v1/sync/memes/Cats/m" + QByteArray::number(c) + ".png";
            const QByteArray head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearers[c] + "\r\n";
            // A client told the server is busy comes back, as the app does. The server may refuse a
            // body it has no room for while it arrives: 503, and the connection closed under the
            // rest of it.
            for (int attempt = 0; attempt < 30; ++attempt) {
                const auto [status, length] =
                    client->exchange("PUT " + target + head + "Content-Length: " + QByteArray::number(size) +
                                     "\r\n\r\n" + memeBytes(size, quint32(c)));
                if (status == 503 || status == 0) {
                    ++busy;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    client = std::make_unique<BlockingClient>(server->port());
                    continue;
                }
                if (status != 200) {
                    ++wrong;
                    const std::lock_guard lock(statusesGuard);
                    ++statuses[status];
                } else {
                    ++stored;
                }
                break;
            }
            const auto [status, length] = client->exchange("GET " + target + head + "\r\n");
            if (status == 200 && length == size) {
                ++fetched;
            } else {
                ++wrong;
                const std::lock_guard lock(statusesGuard);
                ++statuses[-status];
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    loadOver = true;
    watch.join();
    const qint64 loadMs = took.elapsed();
    const qint64 peak = peakAddressSpaceOf(pid);
    std::cout << "[ figures  ] " << kClients << " clients storing and fetching 6-8 MiB memes under "
              << kNamedAddressSpace / kMebibyte << " MiB: " << stored << " stored, " << fetched
              << " fetched, " << busy << " told busy, " << wrong << " wrong, in " << loadMs
              << " ms; address space at most " << peak / kMebibyte << " MiB, " << mostThreads
              << " threads at most\n";
    for (const auto& [status, count] : statuses)
        std::cout << "[ figures  ] " << count << " answered " << (status < 0 ? "GET " : "PUT ")
                  << qAbs(status) << "\n";
    EXPECT_EQ(wrong, 0) << server->log().right(3000).toStdString();
    EXPECT_EQ(stored, kClients);
    EXPECT_EQ(fetched, kClients);
    EXPECT_LE(mostThreads, kThreadsBesideConnections + kConnections + kMostWorkThreads);

    took.restart();
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitEnded((kGraceSeconds + 5) * 1000)) << server->log().toStdString();
    EXPECT_EQ(server->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->process().exitCode(), 0);
}

TEST_F(SystemLimitsTest, WithDescriptorsRunningOutWorkIsAnsweredBusyNeverFailedAndNothingAcknowledgedIsLost) {
    constexpr int kClients = 60;
    constexpr int kDescriptors = 64;
    constexpr int kRounds = 2;
    const SqliteFile file;
    const QList<QByteArray> bearers = bearersOfAccounts(file.config, kClients, QStringLiteral("d"));
    const std::unique_ptr<ServerProcess> server =
        startServer(file, Limits{0, 0, kDescriptors}, 0,
                    QJsonObject{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}});
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();

    // What each client stores, round after round: a small synced file, one in pieces and a meme.
    struct Target {
        QByteArray path;
        qint64 size;
    };
    const QList<Target> targets{{"/v1/sync/settings.json", 2 * 1024},
                                {"/v1/sync/memory.json", 600 * 1024 + 7},
                                {"/v1/sync/memes/Cats/a.png", 300 * 1024}};
    std::mutex guard;
    std::map<int, int> statuses;
    QStringList wrong;
    std::atomic<int> busy = 0;
    std::atomic<int> acknowledged = 0;
    std::atomic<int> finished = 0;
    // Per client and target: the version last acknowledged, and those tried since whose answer was lost.
    struct Kept {
        QByteArray acknowledged;
        QList<QByteArray> unanswered;
    };
    std::vector<std::vector<Kept>> kept(kClients, std::vector<Kept>(targets.size()));
    // A request tried until it is answered other than 503 (or not at all), as the app does.
    const auto untilServed = [&](const QByteArray& request) {
        Answer answer;
        for (int tries = 0; tries < 40; ++tries) {
            answer = exchange(server->port(), request);
            {
                const std::lock_guard lock(guard);
                ++statuses[answer.status];
                if (answer.status == 503 && !answer.retryAfter)
                    wrong.append(QStringLiteral("503 without Retry-After"));
            }
            if (answer.status != 503 && answer.status != 0)
                break;
            ++busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return answer;
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                for (qsizetype t = 0; t < targets.size(); ++t) {
                    const QByteArray bytes =
                        memeBytes(targets[t].size, quint32(c * 1000 + round * 10 + int(t)));
                    const Answer stored =
                        untilServed(closingRequest("PUT", targets[t].path, bearers[c], bytes));
                    Kept& mine = kept[size_t(c)][size_t(t)];
                    if (stored.status == 200) {
                        mine = Kept{bytes, {}};
                        ++acknowledged;
                    } else {
                        // Sent, and perhaps stored, though no answer came.
                        mine.unanswered.append(bytes);
                        if (stored.status != 0 && stored.status != 503) {
                            const std::lock_guard lock(guard);
                            wrong.append(QStringLiteral("PUT %1: %2")
                                             .arg(QString::fromLatin1(targets[t].path))
                                             .arg(stored.status));
                        }
                        continue;
                    }
                    const Answer fetched = untilServed(closingRequest("GET", targets[t].path, bearers[c]));
                    if (fetched.status != 0 && (fetched.status != 200 || fetched.body != bytes)) {
                        const std::lock_guard lock(guard);
                        wrong.append(QStringLiteral("GET %1: %2 with %3 bytes")
                                         .arg(QString::fromLatin1(targets[t].path))
                                         .arg(fetched.status)
                                         .arg(fetched.body.size()));
                    }
                }
            }
            ++finished;
        });
    }
    // Its log is read meanwhile: a full pipe would hold the server on its next line.
    while (finished < kClients) {
        server->log();
        QTest::qWait(50);
    }
    for (std::thread& client : clients)
        client.join();
    std::cout << "[ figures  ] " << kClients << " clients under " << kDescriptors
              << " descriptors: " << acknowledged << " stores acknowledged, " << busy
              << " answers busy or none";
    for (const auto& [status, count] : statuses)
        std::cout << "; " << count << " x " << status;
    std::cout << "\n";
    EXPECT_EQ(wrong, QStringList()) << server->log().right(3000).toStdString();
    EXPECT_EQ(statuses.count(500), 0u);
    EXPECT_GT(acknowledged, 0);

    // Every file is the version last acknowledged, or one tried after it whose answer was lost.
    int lost = 0;
    for (int c = 0; c < kClients; ++c) {
        for (qsizetype t = 0; t < targets.size(); ++t) {
            const Kept& mine = kept[size_t(c)][size_t(t)];
            if (mine.acknowledged.isEmpty())
                continue;
            const Answer now = untilServed(closingRequest("GET", targets[t].path, bearers[c]));
            server->log();
            if (now.status != 200 || (now.body != mine.acknowledged && !mine.unanswered.contains(now.body)))
                ++lost;
        }
    }
    EXPECT_EQ(lost, 0);

    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitEnded((kGraceSeconds + 5) * 1000)) << server->log().toStdString();
    EXPECT_EQ(server->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->process().exitCode(), 0);
}

} // namespace system_limits
