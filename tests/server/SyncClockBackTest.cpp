// Two computers' real sync services against the server binary whose time of day steps back two
// hours between two stores of a file (and forward again), the computers' clocks half an hour ahead
// of it: the later store reaches the other computer, though dated before that computer's copy,
// which neither uploads its own copy over it nor takes it again.
#include "ClockFile.h"
#include "OlderServers.h"
#include "ServerProcess.h"

#include "account/SyncService.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kCanvas = QStringLiteral("canvas.json");

// The computers' time: half an hour ahead of the server's.
QDateTime computersNow() {
    return QDateTime::currentDateTimeUtc().addSecs(1800);
}

struct Computer {
    Computer(QNetworkAccessManager& network, const QString& baseUrl) : network(network) {
        config.backendBaseUrl = baseUrl;
        start();
    }
    void start() { service = std::make_unique<SyncService>(dir.path(), &network, config); }
    void relaunch() {
        service.reset();
        // Each launch a minute after the last, so that two launches' backup copies are never named alike.
        SyncService::applyPendingPulls(dir.path(), computersNow().addSecs(60 * launches++));
        start();
    }
    SyncState sync(const SyncCredential& credential) {
        return runTask(service->sync(computersNow(), dir.path(), credential));
    }
    void edit(const QByteArray& bytes) {
        dir.write(kCanvas, bytes);
        QFile file(dir.file(kCanvas));
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(computersNow(), QFileDevice::FileModificationTime);
    }

    QNetworkAccessManager& network;
    int launches = 0;
    MarketConfig config;
    TempDataDir dir;
    std::unique_ptr<SyncService> service;
};

TEST(SyncClockBackTest, AnEditStoredWhileTheServersClockIsBehindReachesTheOtherComputer) {
    const TestDatabase database;
    ClockFile machine;
    ServerProcess server(database.config(), {}, {}, {}, {}, 0,
                         {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
                          {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), machine.path()}});
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    const SyncCredential who{QString::fromUtf8(signedInBearer(database.config()).mid(7)), QString()};
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port());
    QNetworkAccessManager network;
    Computer a(network, base);
    Computer b(network, base);

    a.edit("A's canvas");
    EXPECT_EQ(a.sync(who).blobCount, 1);
    EXPECT_EQ(b.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    b.relaunch();
    ASSERT_EQ(b.dir.read(kCanvas), "A's canvas");

    // Two hours back: B's edit is stored.
    machine.set(-2 * 3600 * 1000, 0);
    b.edit("B's edit");
    EXPECT_EQ(b.sync(who).blobCount, 1);
    const SyncState taken = a.sync(who);
    EXPECT_EQ(taken.pendingPulls.keys(), QStringList{kCanvas});
    EXPECT_EQ(a.dir.read(QStringLiteral(".sync-pending/") + kCanvas), "B's edit");
    a.relaunch();
    EXPECT_EQ(a.dir.read(kCanvas), "B's edit");

    // Forward again: nothing moves; A's next edit reaches B.
    machine.set(0, 0);
    EXPECT_EQ(a.sync(who).blobCount, 0);
    EXPECT_EQ(b.sync(who).blobCount, 0);
    a.edit("A's next edit");
    EXPECT_EQ(a.sync(who).blobCount, 1);
    EXPECT_EQ(b.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    b.relaunch();
    EXPECT_EQ(b.dir.read(kCanvas), "A's next edit");
}

} // namespace

// The same two computers with the server binary of the build before (named by
// WOBBLEFEN_PREVIOUS_SERVER, see OlderServers.h) beside this build's on one database, its time of
// day two hours behind: its stores take its own clock's date, before the one they replace, and list
// no digest; each still reaches the other computer, and edits made on both computers between two
// runs leave the one that lost in a backup copy.
TEST(SyncClockBackTest, StoresOfTheOlderBuildBehindReachTheOtherComputerAndAConflictLeavesABackup) {
    WOBBLEFEN_OLDER_SERVER(previous, "WOBBLEFEN_PREVIOUS_SERVER")
    const TestDatabase database;
    ClockFile machine;
    ServerProcess older(database.config(), {}, {}, {}, {}, 0,
                        {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
                         {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), machine.path()}},
                        previous);
    ASSERT_TRUE(older.waitServing(30000)) << older.log().toStdString();
    ServerProcess newer(database.config(), {});
    ASSERT_TRUE(newer.waitServing(30000)) << newer.log().toStdString();
    const SyncCredential who{QString::fromUtf8(signedInBearer(database.config()).mid(7)), QString()};
    const auto base = [](const ServerProcess& server) {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port());
    };
    QNetworkAccessManager network;
    Computer a(network, base(newer));
    Computer b(network, base(newer));
    const auto through = [&](Computer& computer, const ServerProcess& server) {
        computer.config.backendBaseUrl = base(server);
        computer.start();
    };

    a.edit("A's canvas");
    EXPECT_EQ(a.sync(who).blobCount, 1);
    EXPECT_EQ(b.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    b.relaunch();
    ASSERT_EQ(b.dir.read(kCanvas), "A's canvas");

    // B stores through the older instance, two hours behind.
    machine.set(-2 * 3600 * 1000, 0);
    through(b, older);
    b.edit("B's edit");
    EXPECT_EQ(b.sync(who).blobCount, 1);
    EXPECT_EQ(a.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    a.relaunch();
    EXPECT_EQ(a.dir.read(kCanvas), "B's edit");
    EXPECT_EQ(a.sync(who).blobCount, 0);
    EXPECT_EQ(b.sync(who).blobCount, 0);

    // Both edit before either runs: A's goes up through this build, then B's run takes it and B's
    // own edit is kept beside.
    a.edit("A's second edit");
    b.edit("B's second edit");
    EXPECT_EQ(a.sync(who).blobCount, 1);
    EXPECT_EQ(b.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    b.relaunch();
    EXPECT_EQ(b.dir.read(kCanvas), "A's second edit");
    bool kept = false;
    for (const QString& name : QDir(b.dir.path()).entryList(QDir::Files))
        kept =
            kept || (name.contains(QStringLiteral(".sync-backup-")) && b.dir.read(name) == "B's second edit");
    EXPECT_TRUE(kept);

    // And the other way: B through the older instance first, A through this build after.
    a.edit("A's third edit");
    b.edit("B's third edit");
    EXPECT_EQ(b.sync(who).blobCount, 1);
    EXPECT_EQ(a.sync(who).pendingPulls.keys(), QStringList{kCanvas});
    a.relaunch();
    EXPECT_EQ(a.dir.read(kCanvas), "B's third edit");
    kept = false;
    for (const QString& name : QDir(a.dir.path()).entryList(QDir::Files))
        kept =
            kept || (name.contains(QStringLiteral(".sync-backup-")) && a.dir.read(name) == "A's third edit");
    EXPECT_TRUE(kept);
    EXPECT_EQ(a.sync(who).blobCount, 0);
    EXPECT_EQ(b.sync(who).blobCount, 0);
}
