// The update feed and the user's check for updates, against a local feed server.
#include "account/UpdateChecker.h"
#include "account/UpdateFeed.h"
#include "core/Error.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;
using Kind = UpdateCheckResult::Kind;

namespace {

QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:u=\"https://updates.example.org/ns\">"
           "<channel><title>Wobblefen</title>" +
           items + "</channel></rss>";
}

QByteArray enclosureItem(const char* version, const char* display) {
    return QByteArray(
               "<item><title>Release</title><enclosure url=\"https://example.org/w.tar\" u:version=\"") +
           version + "\" u:shortVersionString=\"" + display + "\"/></item>";
}

} // namespace

TEST(UpdateFeedTest, TheNewestReleaseWinsWhateverItsPlaceInTheFeed) {
    const QByteArray text =
        feed(enclosureItem("1.9", "1.9") + enclosureItem("1.10", "1.10 (spring)") +
             "<item><u:version>1.2</u:version></item>" + "<item><title>no version</title></item>");
    EXPECT_EQ(UpdateFeed::newest(text),
              (UpdateFeed::Release{QStringLiteral("1.10"), QStringLiteral("1.10 (spring)")}));
    EXPECT_EQ(UpdateFeed::newest(feed("<item><u:version> 3.0 </u:version></item>")),
              (UpdateFeed::Release{QStringLiteral("3.0"), QStringLiteral("3.0")}));
    EXPECT_FALSE(UpdateFeed::newest(feed("")));

    for (const QByteArray& broken : {QByteArray("<rss><channel><item>"), QByteArray("{\"version\": \"2\"}"),
                                     QByteArray("<html><body>moved</body></html>")})
        EXPECT_THROW(UpdateFeed::newest(broken), DecodeError) << broken.toStdString();
    EXPECT_THROW(UpdateFeed::newest(QByteArray(UpdateFeed::kMaxFeedBytes + 1, ' ')), DecodeError);

    const std::tuple<const char*, const char*, int> versions[] = {
        {"1.10", "1.9", 1}, {"2", "2.0.0", 0}, {"dev", "0.1", -1}, {"1.2.3", "1.2.4", -1}, {"10", "9.99", 1},
    };
    for (const auto& [a, b, expected] : versions)
        EXPECT_EQ(UpdateFeed::compareVersions(QString::fromLatin1(a), QString::fromLatin1(b)), expected)
            << a << " vs " << b;
}

TEST(UpdateCheckerTest, ANewerReleaseOffersTheDownloadPageAndNothingElseIsFetched) {
    LoopbackHttpServer server;
    MarketConfig market;
    market.appcastUrl = server.url(QStringLiteral("/appcast.xml")).toString();
    market.downloadUrl = QStringLiteral("https://wobblefen.example.org/download");

    server.enqueue(ScriptedResponse::withBody(200, feed(enclosureItem("1.3", "1.3")), "application/rss+xml"));
    UpdateChecker newer(market, QStringLiteral("1.2"));
    const UpdateCheckResult found = runTask(newer.check());
    EXPECT_EQ(found.kind, Kind::available);
    EXPECT_EQ(found.version, QStringLiteral("1.3"));
    EXPECT_EQ(found.downloadPage, QUrl(market.downloadUrl));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].path, QByteArray("/appcast.xml"));

    server.enqueue(ScriptedResponse::withBody(200, feed(enclosureItem("1.3", "1.3"))));
    UpdateChecker current(market, QStringLiteral("1.3.0"));
    EXPECT_EQ(runTask(current.check()).kind, Kind::upToDate);
    EXPECT_FALSE(current.isChecking());
}

TEST(UpdateCheckerTest, FailuresAreReportedNotTakenForUpToDate) {
    LoopbackHttpServer server;
    MarketConfig market;
    market.appcastUrl = server.url(QStringLiteral("/appcast.xml")).toString();
    market.downloadUrl = QStringLiteral("https://wobblefen.example.org/download");

    struct Case {
        const char* what;
        std::optional<ScriptedResponse> answer;
        MarketConfig market;
    };
    MarketConfig placeholder;
    MarketConfig plainHttp = market;
    plainHttp.appcastUrl = QStringLiteral("http://updates.example.org/appcast.xml");
    MarketConfig noPage = market;
    noPage.downloadUrl = MarketConfig::kPlaceholderDownloadUrl;
    const Case cases[] = {
        {"server error", ScriptedResponse::withBody(500, "oops"), market},
        {"not a feed", ScriptedResponse::withBody(200, "<html/>"), market},
        {"too large", ScriptedResponse::withBody(200, QByteArray(UpdateFeed::kMaxFeedBytes + 10, 'x')),
         market},
        {"no feed configured", std::nullopt, placeholder},
        {"feed over plain http", std::nullopt, plainHttp},
        {"newer but no download page", ScriptedResponse::withBody(200, feed(enclosureItem("9", "9"))),
         noPage},
    };
    for (const Case& c : cases) {
        if (c.answer)
            server.enqueue(*c.answer);
        UpdateChecker checker(c.market, QStringLiteral("1.0"));
        const UpdateCheckResult result = runTask(checker.check());
        EXPECT_EQ(result.kind, Kind::failed) << c.what;
        EXPECT_FALSE(result.error.isEmpty()) << c.what;
    }
}
