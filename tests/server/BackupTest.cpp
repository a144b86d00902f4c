// The server binary over SQLite while its database is backed up the two ways
// the README gives for a server that serves on, while stores land: each copy is
// a whole database, and a server started on it reads back every meme
// acknowledged before the backup began.
#include "OneRequest.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "support/TestDatabase.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;

namespace backup {

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray memeTarget(int i) {
    return "/v1/sync/memes/Cats/m" + QByteArray::number(i) + ".png";
}

// `sqlite3 <database> <command>`, as an operator runs it; its exit code and
// what it printed.
std::pair<int, QByteArray> sqliteShell(const QString& database, const QString& command) {
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sqlite3"), {database, command});
    if (!shell.waitForFinished(120000))
        return {-1, "did not finish within two minutes"};
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1, shell.readAll().trimmed()};
}

TEST(BackupTest, AnOnlineBackupWhileStoresLandIsWholeAndServes) {
    // On SQLite whichever engine the other tests run on.
    const struct {
        const char* name;
        // With %1 for the copy's path.
        const char* command;
    } cases[] = {{"VACUUM INTO", "VACUUM INTO '%1'"}, {".backup", ".backup '%1'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QTemporaryDir backups;
        server::DatabaseConfig config;
        config.engine = server::DatabaseConfig::Engine::sqlite;
        config.path = folder.filePath(QStringLiteral("server.sqlite"));
        const QByteArray bearer = signedInBearer(config);
        ServerProcess server(config, {});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const auto send = [&](const QByteArray& method, const QByteArray& target,
                              const QByteArray& body = {}) {
            return exchange(server.port(), closingRequest(method, target, bearer, body));
        };
        QMap<QByteArray, QByteArray> acknowledged;
        const auto store = [&](int i, qint64 size) {
            const QByteArray bytes = randomBytes(size, quint32(i));
            const bool stored = send("PUT", memeTarget(i), bytes).status == 200;
            if (stored)
                acknowledged.insert(memeTarget(i), bytes);
            return stored;
        };
        // Large memes first, most of them folded into the file by the time the
        // backup starts.
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(store(i, 256 * 1024 + i * 4096));
        // Small stores, replacements and deletes land throughout the backup, slowly
        // enough that the log is seldom folded into the file meanwhile.
        std::atomic<bool> storing = true;
        std::atomic<int> landed = 0;
        std::thread stores([&] {
            for (int n = 0; storing; ++n) {
                const QByteArray target = memeTarget(100 + n % 16);
                const Answer answer = n % 5 == 4 ? send("DELETE", target)
                                                 : send("PUT", target, randomBytes(16 * 1024, quint32(n)));
                landed += answer.status == 200;
            }
        });
        const QString copy = backups.filePath(QStringLiteral("copy.sqlite"));
        QTest::qWaitFor([&] { return landed >= 3; }, 30000);
        // The last memes acknowledged before the backup starts, still in the log
        // then, which a copy of the file alone would miss.
        for (int i = 16; i < 24; ++i)
            ASSERT_TRUE(store(i, 8 * 1024));
        const int landedBefore = landed;
        const auto [code, printed] = sqliteShell(config.path, QString::fromLatin1(c.command).arg(copy));
        const int landedDuring = landed - landedBefore;
        storing = false;
        stores.join();
        ASSERT_EQ(code, 0) << printed.toStdString();
        std::cout << "[ figures  ] " << c.name << ": " << landedDuring
                  << " stores and deletes landed during it\n";

        const auto [checked, verdict] = sqliteShell(copy, QStringLiteral("PRAGMA integrity_check"));
        EXPECT_EQ(checked, 0);
        EXPECT_EQ(verdict, QByteArray("ok"));
        // The copy alone, as restored with every server stopped: nothing of the
        // original beside it.
        ServerProcess restored(
            [&] {
                server::DatabaseConfig at = config;
                at.path = copy;
                return at;
            }(),
            {});
        ASSERT_TRUE(restored.waitServing(20000)) << restored.log().toStdString();
        for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
            const Answer answer = exchange(restored.port(), closingRequest("GET", it.key(), bearer, {}));
            EXPECT_TRUE(answer.status == 200 && answer.body == it.value())
                << it.key().toStdString() << ": " << answer.status;
        }
        EXPECT_FALSE(restored.log().contains("went wrong")) << restored.log().toStdString();
    }
}

} // namespace backup
