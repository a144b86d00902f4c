// The meme reaction at the end of a chat turn: which exchange goes to the classifier, the hook the
// app shell sets, and the published outcome.
#include "reactions/MemeReaction.h"
#include "LanesFixture.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "core/DisplayDates.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"
#include "reactions/MemeClassifierService.h"
#include "records/SettingsStore.h"
#include "support/RunTask.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTest>

namespace wobblefen::test {
namespace {

ChatMessage message(int n, ChatMessage::Role role) {
    const QUuid id =
        QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
    return ChatMessage(id, role, QStringLiteral("m%1").arg(n), at("2025-03-07T09:30:00Z"), false);
}

QByteArray png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The model calls only: the start-up's community catalogue request goes to the same server.
inline qsizetype modelRequests(const FakeModelServer& server) {
    qsizetype count = 0;
    for (const RecordedRequest& request : server.requests())
        count += request.path.contains("/chat/completions");
    return count;
}

class MemeReactionTest : public LanesTest {
protected:
    // Two amused memes in "My Memes"; the meme classifier on the managed main lane of the fake
    // model server, like the chat.
    std::unique_ptr<VovCoordinator> wiredCoordinator(bool memeMode) {
        const QString memes = dir.file(QStringLiteral("memes"));
        QDir().mkpath(memes);
        MemeManifest manifest;
        for (const QString file : {QStringLiteral("cat.png"), QStringLiteral("lol.png")}) {
            dir.write(QStringLiteral("memes/") + file, png());
            manifest.memes.append({file, {QStringLiteral("amused")}, std::nullopt, std::nullopt});
        }
        dir.write(QStringLiteral("memes/memes.json"), encodeJsonDocument(manifest.toJson()));
        writeMarket(server.baseURL().toString());
        auto c = makeWith({});
        c->settings().update([memeMode](VovSettings& s) { s.memeModeEnabled = memeMode; });
        runTask(c->wireAsyncServices());
        return c;
    }

    // One chat turn; `classification` is the meme classifier's answer when one is expected.
    void turn(VovCoordinator& c, const QString& text, std::optional<QString> classification) {
        server.replyStream(SseTranscript().text(QStringLiteral("Ha, good one.")).done());
        if (classification)
            server.replyStream(SseTranscript().text(*classification).usage(120, 12).done());
        const std::optional<QString> before = c.memeLastOutcome();
        c.chat().submit(text, false);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !c.chat().isBusy() && c.memeLastOutcome() != before; }, 8000))
            << "no outcome published";
    }

    QString stamped(const QString& outcome) const {
        return outcome + QStringLiteral(" · ") + DisplayDates::shortTime(clock->now(), clock->timeZone());
    }
};

} // namespace

TEST(MemeExchange, PairsTheNewestReplyWithTheLastUserMessageBeforeIt) {
    using R = ChatMessage::Role;
    struct Case {
        const char* name;
        QList<ChatMessage> history;
        std::optional<std::pair<int, int>> pair;
    };
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"plain exchange", {message(1, R::user), message(2, R::assistant)}, std::pair{1, 2}},
        {"a system note is newest",
         {message(1, R::user), message(2, R::assistant), message(3, R::system)},
         std::nullopt},
        {"a user message is newest", {message(1, R::assistant), message(2, R::user)}, std::nullopt},
        {"no user message before the reply", {message(1, R::system), message(2, R::assistant)}, std::nullopt},
        {"notes and replies between are skipped",
         {message(1, R::user), message(2, R::assistant), message(3, R::user), message(4, R::system),
          message(5, R::assistant), message(6, R::assistant)},
         std::pair{3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exchange = VovCoordinator::memeExchange(c.history);
        ASSERT_EQ(exchange.has_value(), c.pair.has_value());
        if (exchange) {
            EXPECT_EQ(exchange->first.text, QStringLiteral("m%1").arg(c.pair->first));
            EXPECT_EQ(exchange->second.text, QStringLiteral("m%1").arg(c.pair->second));
        }
    }
}

TEST_F(MemeReactionTest, ATurnDeliversOneReactionAndTheNextWithinTheCooldownNone) {
    auto c = wiredCoordinator(true);
    EXPECT_EQ(c->memeClassifier().cooldown(), 4.5);
    EXPECT_EQ(c->memeClassifier().minConfidence(), 0.4);
    QList<MemeReaction> reactions;
    c->onMemeReaction = [&reactions](const MemeReaction& reaction) { reactions << reaction; };

    turn(*c, QStringLiteral("tell me a joke"), QStringLiteral(R"({"emotion":"amused","confidence":0.9})"));
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions[0].emotion, MemeEmotion::amused);
    const QString id = reactions[0].meme.id;
    EXPECT_TRUE(id == "cat.png" || id == "lol.png") << id.toStdString();
    EXPECT_EQ(c->memeLastOutcome(), stamped(QStringLiteral(R"(reacted "amused" (0.90) with )") + id));
    ASSERT_EQ(modelRequests(server), 2);
    const QJsonObject classification = server.lastBody();
    EXPECT_EQ(classification["response_format"]["json_schema"]["name"], "meme_reaction");
    EXPECT_TRUE(classification["messages"][0]["content"].toString().contains("tell me a joke"));
    EXPECT_EQ(c->usage().snapshot().librarianCalls, 1);

    // Two seconds later: the cooldown, no model call, nothing shown.
    clock->advance(2);
    turn(*c, QStringLiteral("another"), std::nullopt);
    EXPECT_EQ(c->memeLastOutcome(), stamped(QStringLiteral("cooldown — a meme just showed")));
    EXPECT_EQ(reactions.size(), 1);
    EXPECT_EQ(modelRequests(server), 3);
}

TEST_F(MemeReactionTest, WithMemeModeOffTheClassifierStillAnswersAndNothingShows) {
    auto c = wiredCoordinator(false);
    int reactions = 0;
    c->onMemeReaction = [&reactions](const MemeReaction&) { ++reactions; };
    turn(*c, QStringLiteral("hi"), std::nullopt);
    EXPECT_EQ(c->memeLastOutcome(), stamped(QStringLiteral("meme mode is off")));
    EXPECT_EQ(reactions, 0);
    EXPECT_EQ(modelRequests(server), 1);

    // Without the shell's hook a reaction is judged and shown nowhere.
    c->onMemeReaction = {};
    c->settings().update([](VovSettings& s) { s.memeModeEnabled = true; });
    turn(*c, QStringLiteral("again"), QStringLiteral(R"({"emotion":"amused","confidence":0.9})"));
    EXPECT_TRUE(c->memeLastOutcome()->startsWith(QStringLiteral(R"(reacted "amused" (0.90) with )")));
}
} // namespace wobblefen::test
