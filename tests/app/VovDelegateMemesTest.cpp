// Meme reactions on the mascot: the coordinator's hook shows the meme in place of the figure with
// the "Pop" sound, from a real chat turn through the coordinator and the classifier.
#include "ShellFixture.h"

#include "chat/ChatService.h"
#include "core/Environment.h"
#include "memes/MemeManifest.h"
#include "reactions/MemeReaction.h"
#include "support/FakeModelServer.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen::test {
namespace {

QByteArray png(QColor colour) {
    QImage image(6, 5, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The shell whose coordinator reaches the fake model server through the deployment's managed
// lane, with meme mode on and two amused memes in the library.
// The model calls only: the start-up's community catalogue request goes to the same server.
inline qsizetype modelRequests(const FakeModelServer& server) {
    qsizetype count = 0;
    for (const RecordedRequest& request : server.requests())
        count += request.path.contains("/chat/completions");
    return count;
}

class MemeShellTest : public ShellTest {
protected:
    void launchWithModel() {
        QDir().mkpath(dir.file(QStringLiteral("memes")));
        MemeManifest manifest;
        for (const auto& [file, colour] : {std::pair{QStringLiteral("cat.png"), QColor(Qt::red)},
                                           std::pair{QStringLiteral("lol.png"), QColor(Qt::blue)}}) {
            dir.write(QStringLiteral("memes/") + file, png(colour));
            manifest.memes.append({file, {QStringLiteral("amused")}, std::nullopt, std::nullopt});
        }
        dir.write(QStringLiteral("memes/memes.json"), encodeJsonDocument(manifest.toJson()));
        market.write(
            QStringLiteral("market.json"),
            QJsonDocument(QJsonObject{{QStringLiteral("backendBaseUrl"), server.baseURL().toString()},
                                      {QStringLiteral("managedMainModelID"), QStringLiteral("main")}})
                .toJson());

        VovDelegateDependencies deps = dependencies();
        deps.makeCoordinator = [this] {
            VovCoordinatorDependencies services;
            services.clock = clock;
            services.scheduler = scheduler;
            services.keychain = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
            services.calendar = std::make_shared<FakeCalendarProvider>();
            services.environment = Environment{
                {QStringLiteral("MARKET_CONFIG_PATH"), market.file(QStringLiteral("market.json"))}};
            auto made = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
            made->settings().update([](VovSettings& s) {
                s.hasCompletedOnboarding = true;
                s.memeModeEnabled = true;
            });
            return made;
        };
        delegate = std::make_unique<RecordingDelegate>(std::move(deps));
        delegate->applicationDidFinishLaunching();
        settle();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return delegate->coordinator()->memeLibrarySummary() == QStringLiteral("2 memes"); },
            8000))
            << "the services were not wired";
    }

    // One chat turn, waited for until the meme reaction has been judged.
    void chatTurn(const QString& text, std::optional<QString> classification) {
        VovCoordinator& c = *delegate->coordinator();
        server.replyStream(SseTranscript().text(QStringLiteral("Ha.")).done());
        if (classification)
            server.replyStream(SseTranscript().text(*classification).done());
        const std::optional<QString> before = c.memeLastOutcome();
        c.chat().submit(text, false);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !c.chat().isBusy() && c.memeLastOutcome() != before; }, 8000));
    }

    FakeModelServer server;
    TempDataDir market;
};

} // namespace

TEST_F(ShellTest, AMemeReactionShowsOnTheMascotWithPop) {
    launch();
    const MemeAnimation animation({QImage(8, 8, QImage::Format_ARGB32)}, {0.1});
    const MemeReaction reaction{MemeEmotion::amused, 0.9,
                                Meme{QStringLiteral("cat.gif"),
                                     QStringLiteral("cat"),
                                     {MemeEmotion::amused},
                                     1,
                                     std::nullopt,
                                     {},
                                     animation}};
    ASSERT_TRUE(delegate->coordinator()->onMemeReaction);
    delegate->coordinator()->onMemeReaction(reaction);
    EXPECT_TRUE(rurez().isShowingMeme());
    EXPECT_EQ(sounds->played, QStringList{QStringLiteral("Pop")});
}

TEST_F(MemeShellTest, AChatTurnShowsItsMemeAndOneWithinTheCooldownNothing) {
    launchWithModel();
    chatTurn(QStringLiteral("tell me a joke"), QStringLiteral(R"({"emotion":"amused","confidence":0.9})"));
    EXPECT_TRUE(rurez().isShowingMeme());
    EXPECT_EQ(sounds->played.count(QStringLiteral("Pop")), 1);
    EXPECT_TRUE(
        delegate->coordinator()->memeLastOutcome()->startsWith(QStringLiteral(R"(reacted "amused")")));

    rurez().dismissMeme();
    clock->advance(3);
    chatTurn(QStringLiteral("another"), std::nullopt);
    EXPECT_TRUE(delegate->coordinator()->memeLastOutcome()->startsWith(
        QStringLiteral("cooldown — a meme just showed")));
    EXPECT_FALSE(rurez().isShowingMeme());
    EXPECT_EQ(sounds->played.count(QStringLiteral("Pop")), 1);
    EXPECT_EQ(modelRequests(server), 3);
}

} // namespace wobblefen::test
