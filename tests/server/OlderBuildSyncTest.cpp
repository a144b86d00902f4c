// The server binary of the build before (named by WOBBLEFEN_PREVIOUS_SERVER, see OlderServers.h)
// and this build's, running side by side on one database, SQLite or PostgreSQL: the
// older one stores a synced file over this build's with bytes of the same length, and this build
// lists that file without the digest of the bytes it replaced; its own next store of the file is
// listed with the new digest, at a date after the older one's.
#include "OlderServers.h"
#include "ServerProcess.h"

#include "StorageHelpers.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

TEST(OlderBuildSyncTest, AFileTheOlderBuildStoredOverIsListedWithoutTheDigestOfTheBytesItReplaced) {
    WOBBLEFEN_OLDER_SERVER(previous, "WOBBLEFEN_PREVIOUS_SERVER")
    const TestDatabase database;
    ServerProcess older(database.config(), {}, {}, {}, {}, 0, {}, previous);
    ASSERT_TRUE(older.waitServing(30000)) << older.log().toStdString();
    const QByteArray bearer = signedInBearer(database.config());
    ServerProcess newer(database.config(), {});
    ASSERT_TRUE(newer.waitServing(30000)) << newer.log().toStdString();

    TestBrowser browser;
    const auto url = [](const ServerProcess& server, const QString& path) {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/v1%2").arg(server.port()).arg(path));
    };
    const auto send = [&](const ServerProcess& server, const QByteArray& method, const QString& path,
                          const QByteArray& body = {}) {
        return browser.send(method, url(server, path), body, {{"Authorization", bearer}});
    };
    const auto listed = [&](const ServerProcess& server) {
        return QJsonDocument::fromJson(send(server, "GET", QStringLiteral("/sync/manifest")).body)
            .array()
            .first()
            .toObject();
    };
    const QString path = QStringLiteral("/sync/memory.json");
    for (const qsizetype size : {qsizetype(300), qsizetype(700 * 1024)}) {
        SCOPED_TRACE(size);
        const QByteArray mine(size, 'm');
        QByteArray theirs = mine;
        theirs[size / 2] = 't';
        ASSERT_EQ(send(newer, "PUT", path, mine).status, 200);
        EXPECT_EQ(listed(newer).value(QStringLiteral("sha256")).toString(), sha256Of(mine));

        ASSERT_EQ(send(older, "PUT", path, theirs).status, 200);
        const QJsonObject afterOlder = listed(newer);
        EXPECT_FALSE(afterOlder.contains(QStringLiteral("sha256")));
        EXPECT_FALSE(listed(older).contains(QStringLiteral("sha256")));
        EXPECT_EQ(send(newer, "GET", path).body, theirs);

        ASSERT_EQ(send(newer, "PUT", path, mine).status, 200);
        const QJsonObject again = listed(newer);
        EXPECT_EQ(again.value(QStringLiteral("sha256")).toString(), sha256Of(mine));
        EXPECT_GT(again.value(QStringLiteral("updatedAt")).toString(),
                  afterOlder.value(QStringLiteral("updatedAt")).toString());
        EXPECT_EQ(send(older, "GET", path).body, mine);
    }
}

} // namespace
