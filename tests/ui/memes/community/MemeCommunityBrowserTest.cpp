// The community browser against the real backend: the catalogue and the submissions, subscribing,
// adding single memes, the image address and the cards made only as they come into sight.
#include "CommunityFixture.h"

#include "memes/MemeCommunityService.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/community/CommunityMemeAdd.h"
#include "ui/memes/community/CommunityMemeGrid.h"
#include "ui/memes/community/CommunityThumbnailLoader.h"

#include "support/LogCapture.h"
#include "support/PassOn.h"

#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

namespace wobblefen::test {
namespace {

QStringList labelTexts(const QWidget* parent, const QString& objectName) {
    QStringList texts;
    for (const KitLabel* label : parent->findChildren<KitLabel*>(objectName))
        texts << label->text();
    return texts;
}

TEST_F(CommunityTest, AnEmptyCatalogueShowsTheSubmissionsThenTheEmptyText) {
    auto browser = std::make_unique<MemeCommunityBrowserView>(coordinator());
    EXPECT_TRUE(browser->isLoading());
    auto* stack = browser->findChild<QStackedWidget*>("communityStack");
    EXPECT_EQ(stack->currentWidget()->objectName(), "communityLoading");
    EXPECT_EQ(labelTexts(browser.get(), "communityLoadingText"), QStringList{"Loading the community catalog…"});

    QSignalSpy loaded(browser.get(), &MemeCommunityBrowserView::submissionsLoaded);
    browser->show();
    waitFor(loaded);
    EXPECT_FALSE(browser->isLoading());
    EXPECT_EQ(stack->currentWidget(), browser->scrollArea());
    EXPECT_TRUE(browser->folders().isEmpty());
    const auto* submissions = browser->findChild<QWidget*>("submissionsSection");
    const auto* empty = browser->findChild<KitLabel*>("emptyCatalogue");
    ASSERT_TRUE(submissions && empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "No community folders yet — check back soon.");
    EXPECT_LT(submissions->y(), empty->y());
    // Signed out: the submissions request fails quietly.
    EXPECT_EQ(labelTexts(submissions, "nothingSubmitted"),
              QStringList{"Nothing submitted yet — right-click a folder in the library editor to send it in for "
                          "review."});
    EXPECT_TRUE(browser->status().isEmpty());
}

TEST_F(CommunityTest, SubmissionsShowTenPacksThenTheSinglesWithPillsByExactStatus) {
    const QString account = signIn();
    const QStringList statuses = {"approved", "Approved", "rejected", "pending"};
    for (int i = 0; i < 12; ++i)
        addSubmission(account, true, QStringLiteral("Pack %1").arg(i), statuses[i % 4], i == 0 ? 1 : 3);
    for (int i = 0; i < 3; ++i)
        addSubmission(account, false, QStringLiteral("single-%1.png").arg(i), statuses[i]);
    auto browser = openBrowser();

    EXPECT_EQ(browser->submissions().packs.size(), 12);
    const auto packRows = browser->findChildren<QWidget*>("packSubmissionRow");
    const auto memeRows = browser->findChildren<QWidget*>("memeSubmissionRow");
    ASSERT_EQ(packRows.size(), 10);
    ASSERT_EQ(memeRows.size(), 3);
    // Newest first, as the backend sends them.
    EXPECT_EQ(labelTexts(packRows[0], "submissionName"), QStringList{"Pack 0"});
    EXPECT_EQ(labelTexts(packRows[0], "submissionFileCount"), QStringList{"1 meme"});
    EXPECT_EQ(labelTexts(packRows[1], "submissionFileCount"), QStringList{"3 memes"});
    EXPECT_EQ(labelTexts(packRows[0], "submissionDate"), QStringList{"Mar 7, 2025"});
    EXPECT_EQ(labelTexts(memeRows[2], "submissionName"), QStringList{"single-2.png"});
    EXPECT_TRUE(memeRows[0]->findChildren<KitLabel*>("submissionFileCount").isEmpty());
    const QList<DynamicColor> expected = {RevizUvera::success(), RevizUvera::warning(), RevizUvera::error(),
                                          RevizUvera::warning()};
    for (int i = 0; i < 4; ++i) {
        const auto* pill = packRows[i]->findChild<StatusPill*>("submissionStatus");
        EXPECT_EQ(pill->text(), statuses[i]);
        EXPECT_EQ(pill->color(), expected[i]) << statuses[i].toStdString();
    }
}

TEST_F(CommunityTest, SubscribingShowsTheSwitchOnAndUnsubscribingAlwaysReports) {
    addFolder("Cats", {{"c1", "cat.png", pngBytes()}, {"c2", "kitten.png", pngBytes(QSize(5, 5), Qt::green)}});
    auto browser = openBrowser();
    ASSERT_EQ(browser->folders().size(), 1);
    const CommunityFolder cats = browser->folders().first();
    ToggleSwitch* toggle = browser->subscribeSwitch("Cats");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isOn());

    QSignalSpy finished(browser.get(), &MemeCommunityBrowserView::subscriptionFinished);
    toggle->click();
    EXPECT_TRUE(browser->busyFolders().contains("Cats"));
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(browser->subscribeBinding(cats)); // not until it is done
    waitFor(finished);
    EXPECT_TRUE(browser->subscribeBinding(cats));
    EXPECT_TRUE(toggle->isOn());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(browser->busyFolders().isEmpty());
    EXPECT_EQ(browser->status(), "Subscribed to Cats — it's in your library now.");
    EXPECT_EQ(coordinator().memeFolders().last().id, "community/cats");

    // A folder the catalogue does not hold stays off, with the service's words.
    browser->setSubscribeBinding(CommunityFolder{"Ghosts", {}}, true);
    waitFor(finished, 2);
    EXPECT_FALSE(browser->subscriptions().contains("Ghosts"));
    EXPECT_EQ(browser->status(), "no community folder named \"Ghosts\"");
    EXPECT_TRUE(browser->busyFolders().isEmpty());

    toggle->click();
    waitFor(finished, 3);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(browser->status(), "Unsubscribed from Cats.");
    EXPECT_EQ(coordinator().memeFolders().size(), 1);
    // Unsubscribing what is not subscribed changes nothing and still reports.
    browser->setSubscribeBinding(CommunityFolder{"Dogs", {}}, false);
    waitFor(finished, 4);
    EXPECT_EQ(browser->status(), "Unsubscribed from Dogs.");

    // Shown again, it reads the catalogue again.
    addFolder("Dogs", {{"d1", "dog.png", pngBytes()}});
    browser->accept();
    QSignalSpy loaded(browser.get(), &MemeCommunityBrowserView::loaded);
    browser->show();
    waitFor(loaded);
    ASSERT_EQ(browser->folders().size(), 2);
    EXPECT_EQ(browser->folders().last().name, "Dogs");
    EXPECT_TRUE(browser->subscribeSwitch("Dogs"));
}

TEST_F(CommunityTest, AddingOneMemeToMyMemes) {
    LogCapture log;
    TempDataDir temp;
    const QByteArray previousTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QByteArray oversized(CommunityMemeAdd::kMaxImageBytes + 1, 'x');
    addFolder("Cats", {{"c1", "cat.png", pngBytes(QSize(40, 30)), {"wiggly", "smug", "sad"}},
                       {"c2", "notes.png", "just some text"},
                       {"c3", "../../escape.png", pngBytes(QSize(6, 6), Qt::blue), {}},
                       {"c4", "huge.png", oversized}});
    auto browser = openBrowser();
    const QList<CommunityMeme> memes = browser->folders().first().memes;
    const QStringList before = myMemes();
    QSignalSpy finished(browser.get(), &MemeCommunityBrowserView::addFinished);

    // Two quick requests make one add; its card shows the indicator meanwhile.
    browser->addMeme(memes[0]);
    browser->addMeme(memes[0]);
    EXPECT_TRUE(browser->adding().contains("c1"));
    CommunityMemeCard* card = browser->cards().first();
    EXPECT_TRUE(card->isAdding());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_FALSE(card->plusButton()->isVisible());
    waitFor(finished);
    EXPECT_FALSE(card->isAdding());
    EXPECT_TRUE(card->plusButton()->isVisible());
    EXPECT_EQ(browser->status(), "Added cat.png to My Memes.");
    const QStringList after = myMemes();
    ASSERT_EQ(after.size(), before.size() + 1);
    const QString added = after.last();
    EXPECT_TRUE(added.endsWith("cat.png")) << added.toStdString();
    const auto entries = coordinator().memeFolderEntries("my-memes");
    EXPECT_EQ(entries.last().emotions, QStringList{"smug"});
    EXPECT_EQ(coordinator().memeLibrarySummary(), coordinator().memeLibrary().summaryLine());

    // The menu's item adds too; not an image: "Couldn't use", and no temporary file is left.
    QMenu menu;
    browser->cards()[1]->buildMenu(menu)->trigger();
    waitFor(finished, 2);
    EXPECT_EQ(browser->status(), "Couldn't use notes.png.");
    EXPECT_EQ(log.count("community meme notes.png add failed: "), 1);
    EXPECT_TRUE(log.contains("rurez: community meme notes.png add failed: the download of 14 bytes is no "
                             "image the library can use"));
    EXPECT_EQ(myMemes().size(), after.size());

    // A name from the catalogue cannot place the download outside the private temporary folder.
    browser->addMeme(memes[2]);
    waitFor(finished, 3);
    EXPECT_EQ(browser->status(), "Added ../../escape.png to My Memes.");
    EXPECT_TRUE(myMemes().last().endsWith("escape.png"));

    // Past the size bound, and a meme the backend no longer has (404): each failure's reason is
    // logged once.
    browser->addMeme(memes[3]);
    waitFor(finished, 4);
    EXPECT_EQ(browser->status(), "Couldn't download huge.png.");
    browser->addMeme(CommunityMeme{"gone", "gone.png", {}, {}, {}, {}});
    waitFor(finished, 5);
    EXPECT_EQ(browser->status(), "Couldn't download gone.png.");
    EXPECT_EQ(log.count("community meme huge.png add failed: "), 1);
    EXPECT_TRUE(log.contains("rurez: community meme huge.png add failed: reply larger than 8388608 bytes"));
    EXPECT_EQ(log.count("community meme gone.png add failed: "), 1);
    EXPECT_TRUE(log.contains("rurez: community meme gone.png add failed: No such meme in the catalogue"));
    EXPECT_EQ(myMemes().size(), after.size() + 1);
    EXPECT_TRUE(browser->adding().isEmpty());
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(temp.path()).dir().filePath("escape.png")));

    // Thumbnails: the image, the warning for what is not one and for what is too large.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (CommunityMemeCard* c : browser->cards())
                if (c->thumbnail() == CommunityMemeCard::Thumbnail::notLoaded)
                    return false;
            return true;
        },
        10000));
    const auto cards = browser->cards();
    EXPECT_EQ(cards[0]->thumbnail(), CommunityMemeCard::Thumbnail::loaded);
    EXPECT_EQ(cards[1]->thumbnail(), CommunityMemeCard::Thumbnail::failed);
    EXPECT_EQ(cards[3]->thumbnail(), CommunityMemeCard::Thumbnail::failed);
    if (previousTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previousTemp);
}

// An add whose download is not the file the catalogue lists (half the bytes to the close, an empty
// body by its Content-Length, more bytes chunked) adds nothing; the next add of it comes whole.
TEST_F(CommunityTest, AnAddIsHeldToTheCataloguesSizeAndDigest) {
    const QByteArray cat = pngBytes(QSize(40, 30));
    addFolder("Cats", {{"c1", "cat.png", cat, {"smug"}}});
    QUrl origin(backend.baseUrl());
    origin.setPath(QString());
    QNetworkAccessManager frontNetwork;
    std::optional<ScriptedResponse> wrong;
    LoopbackHttpServer front;
    front.setLaterHandler([&](const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
        // Thumbnails of the meme come by the same address and are answered alike.
        if (wrong && r.path == "/v1/memes/community/c1")
            answer(*wrong);
        else
            passOn(frontNetwork, origin.toString(), r, std::move(answer));
    });
    writeMarket(front.url("/v1").toString());
    auto browser = openBrowser();
    const CommunityMeme meme = browser->folders().first().memes.first();
    ASSERT_EQ(meme.bytes, cat.size());
    const QStringList before = myMemes();
    QSignalSpy finished(browser.get(), &MemeCommunityBrowserView::addFinished);

    const auto framed = [](QByteArray body, ScriptedResponse::Framing framing) {
        ScriptedResponse r = ScriptedResponse::withBody(200, std::move(body), "image/png");
        r.framing = framing;
        return r;
    };
    const ScriptedResponse answers[] = {
        framed(cat.left(cat.size() / 2), ScriptedResponse::Framing::closeDelimited),
        framed({}, ScriptedResponse::Framing::contentLength),
        framed(cat + "more", ScriptedResponse::Framing::chunked),
    };
    int adds = 0;
    for (const ScriptedResponse& answer : answers) {
        wrong = answer;
        browser->addMeme(meme);
        waitFor(finished, ++adds);
        EXPECT_EQ(browser->status(), "Couldn't download cat.png.");
        EXPECT_EQ(myMemes(), before);
    }
    wrong.reset();
    browser->addMeme(meme);
    waitFor(finished, ++adds);
    EXPECT_EQ(browser->status(), "Added cat.png to My Memes.");
    ASSERT_EQ(myMemes().size(), before.size() + 1);
    EXPECT_EQ(dataDir.read("memes/" + myMemes().last()), cat);
}

TEST_F(CommunityTest, AnAddOutlivesTheBrowser) {
    addFolder("Cats", {{"c1", "cat.png", pngBytes()}});
    auto browser = openBrowser();
    const int before = int(myMemes().size());
    browser->addMeme(browser->folders().first().memes.first());
    browser.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return myMemes().size() == before + 1; }, 10000));
}

TEST(CommunityImageAddressTest, OneAddressPerBaseAndTheIdAsOneSegment) {
    using CommunityMemeAdd::imageURL;
    EXPECT_EQ(imageURL("https://b.example/v1", "abc-123")->toString(), "https://b.example/v1/memes/community/abc-123");
    EXPECT_EQ(imageURL("https://b.example/v1/", "abc-123"), imageURL("https://b.example/v1", "abc-123"));
    EXPECT_EQ(imageURL("https://b.example/v1//", "a")->toString(), "https://b.example/v1//memes/community/a");
    const QUrl tricky = *imageURL("https://b.example/v1", "x/../y?z#w");
    EXPECT_EQ(tricky.toString(QUrl::FullyEncoded), "https://b.example/v1/memes/community/x%2F..%2Fy%3Fz%23w");
    EXPECT_TRUE(tricky.query().isEmpty());
    EXPECT_TRUE(tricky.fragment().isEmpty());
    EXPECT_EQ(imageURL("https://b.example", "..")->path(), "/memes/community/..");
    for (const QString& base : {QString(), QStringLiteral("/"), QStringLiteral("not a url"),
                                QStringLiteral("file:///tmp"), QStringLiteral("https://")})
        EXPECT_FALSE(imageURL(base, "a")) << base.toStdString();
    EXPECT_FALSE(imageURL("https://b.example", ""));
}

TEST(CommunityImageAddressTest, TemporaryNamesKeepOnlyThePlainLastComponent) {
    using CommunityMemeAdd::plainFilename;
    const QList<QPair<QString, QString>> cases = {
        {"cat.png", "cat.png"},   {"../../x.png", "x.png"}, {"a\\b\\c.gif", "c.gif"}, {"/etc/passwd", "passwd"},
        {"dir/", "meme"},         {"..", "meme"},           {"...", "meme"},          {"", "meme"},
        {"sad cat.png", "sad cat.png"}};
    for (const auto& [given, plain] : cases)
        EXPECT_EQ(plainFilename(given), plain) << given.toStdString();
    const QUuid uuid = QUuid::createUuid();
    const QString name = CommunityMemeAdd::temporaryFileName("../smug.png", uuid);
    EXPECT_EQ(name, "community-meme-" + uuid.toString(QUuid::WithoutBraces).toUpper() + "-smug.png");
    const QString longName = CommunityMemeAdd::temporaryFileName(QString(400, u'a') + ".png", uuid);
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith("aa.png"));
    EXPECT_EQ(CommunityMemeAdd::chosenEmotion({"Smug", "wiggly", "smug", "sad"}), MemeEmotion::smug);
    EXPECT_FALSE(CommunityMemeAdd::chosenEmotion({"default", "Sad"}));

    // Never onto an existing file, never through a link.
    TempDataDir dir;
    EXPECT_TRUE(CommunityMemeAdd::writeExclusive(dir.file("a.png"), "one"));
    EXPECT_FALSE(CommunityMemeAdd::writeExclusive(dir.file("a.png"), "two"));
    EXPECT_EQ(dir.read("a.png"), "one");
    QFile::link(dir.file("target"), dir.file("link.png"));
    EXPECT_FALSE(CommunityMemeAdd::writeExclusive(dir.file("link.png"), "three"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("target")));
}

TEST_F(CommunityTest, WithoutABackendAddressNothingIsRequested) {
    writeMarket(QString());
    auto browser = std::make_unique<MemeCommunityBrowserView>(coordinator());
    const CommunityMeme meme{"c1", "cat.png", {}, {}, {}, {}};
    EXPECT_FALSE(browser->imageURL(meme));
    browser->addMeme(meme);
    EXPECT_TRUE(browser->adding().isEmpty());
    EXPECT_TRUE(browser->status().isEmpty());
    EXPECT_EQ(browser->thumbnails().requestCount(), 0);
}

TEST_F(CommunityTest, WithoutABackendAddressOnlyTheFooterSaysThereIsNoCommunityServer) {
    writeMarket(QString());
    auto browser = openBrowser();
    EXPECT_FALSE(browser->isLoading());
    EXPECT_EQ(browser->status(), "No community server is set up for this build.");
    EXPECT_EQ(labelTexts(browser.get(), "communityStatus"),
              QStringList{"No community server is set up for this build."});
    EXPECT_TRUE(browser->findChild<KitLabel*>("communityStatus")->isVisible());
    // No catalogue to wait for: "check back soon" would not be true.
    EXPECT_TRUE(browser->folders().isEmpty());
    const auto* empty = browser->findChild<KitLabel*>("emptyCatalogue");
    EXPECT_FALSE(empty && empty->isVisible());
}

TEST_F(CommunityTest, CardsAreMadeAsTheyComeIntoSight) {
    const QByteArray png = pngBytes(QSize(20, 20));
    for (int f = 0; f < 6; ++f) {
        QList<Meme> memes;
        for (int m = 0; m < 40; ++m)
            memes << Meme{QStringLiteral("f%1m%2").arg(f).arg(m), QStringLiteral("m%1.png").arg(m), png};
        addFolder(QStringLiteral("Folder %1").arg(f), memes);
    }
    auto browser = openBrowser();
    QScrollArea* scroll = browser->scrollArea();
    const QRect sight(QPoint(0, 0), scroll->viewport()->size());
    int visible = 0;
    for (CommunityMemeCard* card : browser->cards())
        if (QRect(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size()).intersects(sight))
            ++visible;
    const int columns = browser->grids().first()->columns(browser->grids().first()->width());
    EXPECT_GT(visible, 0);
    EXPECT_LE(int(browser->cards().size()), visible + 2 * columns);
    EXPECT_LE(browser->thumbnails().requestCount(), visible + columns);
    EXPECT_TRUE(browser->grids().last()->cards().isEmpty());

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    EXPECT_FALSE(browser->grids().last()->cards().isEmpty());
    EXPECT_LT(int(browser->cards().size()), 240);
}

} // namespace
} // namespace wobblefen::test
