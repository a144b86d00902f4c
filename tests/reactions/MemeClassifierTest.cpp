// The reaction classifier over the real streaming client and a fake model server, with a real
// meme library in a temporary folder.
#include "reactions/MemeClassifierSchemas.h"
#include "reactions/MemeClassifierService.h"

#include "chat/UsageCounter.h"
#include "core/Async.h"
#include "core/Text.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"

#include "memes/MemeTestFiles.h"
#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/FakeRandomSource.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QUuid messageID(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

QByteArray reply(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class MemeClassifierTest : public ::testing::Test {
protected:
    MemeClassifierTest() {
        // "My Memes": cat.gif is amused, grumpy.png sad.
        putFile(memes("cat.gif"), memeFixtureBytes("delays.gif"));
        putFile(memes("grumpy.png"), pngBytes());
        putFile(
            memes("memes.json"),
            encodeJsonDocument(
                MemeManifest{{{"cat.gif", {"amused"}, {}, {}}, {"grumpy.png", {"sad"}, {}, {}}}}.toJson()));
        rebuild();
    }

    QString memes(const QString& file = {}) const {
        return file.isEmpty() ? dir.file("memes") : dir.file("memes/" + file);
    }

    void rebuild() {
        classifier.reset();
        library = std::make_unique<MemeLibrary>(memes(), std::nullopt);
        classifier =
            std::make_unique<MemeClassifierService>(*library, MemeClassifierService::kDefaultCooldown,
                                                    MemeClassifierService::kDefaultMinConfidence, random);
        classifier->configure(collaborators());
    }

    MemeClassifierCollaborators collaborators() {
        MemeClassifierCollaborators c;
        c.providerProvider = [this] {
            return readyTask(hasProvider ? provider : std::shared_ptr<LLMProvider>());
        };
        c.isEnabled = [this] { return readyTask(enabled); };
        c.usage = &usage;
        c.onReaction = [this](const MemeReaction& reaction) { shown << reaction; };
        return c;
    }

    // The model's next answer, streamed with a usage report.
    void answer(const QString& text) { server.replyStream(SseTranscript().text(text).usage(300, 40).done()); }
    void answer(const QJsonObject& object) { answer(QString::fromUtf8(reply(object))); }

    // One exchange with a new assistant reply (or reply `n` again).
    std::optional<MemeReaction> react(QDateTime now, std::optional<int> n = std::nullopt,
                                      QString userText = QStringLiteral("look at this")) {
        const int id = n.value_or(++lastReply);
        const ChatMessage user(messageID(1000 + id), ChatMessage::Role::user, userText, now, false);
        const ChatMessage assistant(messageID(id), ChatMessage::Role::assistant, QStringLiteral("a reply"),
                                    now, false);
        return runTask(classifier->reactToExchange(user, assistant, now));
    }

    QString outcome() const { return classifier->lastOutcome().value_or(QStringLiteral("(none)")); }
    QString promptOf(const QJsonObject& body) const { return body["messages"][0]["content"].toString(); }

    TempDataDir dir;
    LogCapture log;
    FakeModelServer server;
    QNetworkAccessManager network;
    std::shared_ptr<LLMProvider> provider =
        std::make_shared<OpenAICompatibleProvider>(LLMConfiguration{.providerName = QStringLiteral("meme"),
                                                                    .baseURL = server.baseURL(),
                                                                    .modelID = QStringLiteral("meme-model"),
                                                                    .apiKey = QStringLiteral("sk-test"),
                                                                    .includeStreamUsage = true},
                                                   &network);
    bool hasProvider = true;
    bool enabled = true;
    UsageCounter usage{dir.path()};
    std::shared_ptr<FakeRandomSource> random = std::make_shared<FakeRandomSource>();
    std::unique_ptr<MemeLibrary> library;
    std::unique_ptr<MemeClassifierService> classifier;
    QList<MemeReaction> shown;
    int lastReply = 0;
    QDateTime t0 = at("2026-03-10T10:00:00Z");
};

} // namespace

TEST_F(MemeClassifierTest, OneUserMessageUnderTheReactionSchemaAndItsUsageCounted) {
    answer(QJsonObject{{"emotion", "amused"}, {"confidence", 0.82}, {"reason", "a joke"}});
    const std::optional<MemeReaction> reaction = react(t0);

    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = server.lastBody();
    const QJsonArray messages = body["messages"].toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_FALSE(messages[0].toObject().contains("image_url"));
    EXPECT_EQ(body["max_tokens"].toInteger(), 200);
    EXPECT_DOUBLE_EQ(body["temperature"].toDouble(), 0.2);
    const QJsonObject format = body["response_format"].toObject();
    EXPECT_EQ(format["type"], "json_schema");
    const QJsonObject schema = format["json_schema"].toObject();
    EXPECT_EQ(schema["name"], "meme_reaction");
    EXPECT_EQ(schema["strict"], true);
    const QJsonObject properties = schema["schema"]["properties"].toObject();
    QStringList names;
    for (const QJsonValue& name : properties["emotion"]["enum"].toArray())
        names << name.toString();
    EXPECT_EQ(names.join(','), "amused,celebrating,frustrated,confused,skeptical,offended,shocked,"
                               "sympathetic,sad,smug,devoted,none");
    EXPECT_EQ(schema["schema"]["required"].toArray(), QJsonArray({"emotion", "confidence"}));
    EXPECT_EQ(schema["schema"]["additionalProperties"], false);
    EXPECT_EQ(JSONValue(MemeClassifierSchemas::parse("{\"type\": ")),
              JSONValue(JSONValue::Object{{"type", "object"}}))
        << "an undecodable schema text falls back to a bare object";

    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->emotion, MemeEmotion::amused);
    EXPECT_DOUBLE_EQ(reaction->confidence, 0.82);
    EXPECT_EQ(reaction->meme.id, "cat.gif");
    EXPECT_EQ(shown, QList<MemeReaction>{*reaction});
    EXPECT_EQ(outcome(), R"(reacted "amused" (0.82) with cat.gif)");
    EXPECT_EQ(classifier->lastOutcomeAt(), t0);
    EXPECT_TRUE(log.contains(R"(rurez: meme mode: reacted "amused" (0.82) with cat.gif)"));

    EXPECT_EQ(usage.snapshot().librarianPromptTokens, 300);
    EXPECT_EQ(usage.snapshot().librarianCompletionTokens, 40);
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);
    EXPECT_EQ(UsageCounter(dir.path()).snapshot().librarianCalls, 1) << "usage.json written";

    // An unreadable reply is counted too.
    answer("no idea");
    react(t0.addSecs(10));
    EXPECT_EQ(usage.snapshot().librarianCalls, 2);
    EXPECT_EQ(usage.snapshot().librarianPromptTokens, 600);
}

TEST_F(MemeClassifierTest, ASchemaRefusalGetsOnePlainJSONRetryAndOtherFailuresNone) {
    // 400: one more request in plain JSON mode, which answers.
    server.replyStatus(400, R"({"error":"response_format json_schema unsupported"})");
    answer(QJsonObject{{"emotion", "amused"}, {"confidence", 0.9}});
    ASSERT_TRUE(react(t0));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.lastBody()["response_format"].toObject(), QJsonObject({{"type", "json_object"}}));
    EXPECT_TRUE(log.contains("rurez: meme mode: json_schema rejected (HTTP 400); retrying with json_object"));
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);

    // 500: no retry; the failure is the outcome and the last error.
    server.replyStatus(500, "overloaded");
    EXPECT_FALSE(react(t0.addSecs(10)));
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(outcome(), "classification failed: API error 500: overloaded");
    EXPECT_EQ(classifier->lastError(), "API error 500: overloaded");
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);

    // A refused retry ends the call with the retry's error.
    server.replyStatus(422, "no schemas");
    server.replyStatus(429, "slow down");
    EXPECT_FALSE(react(t0.addSecs(20)));
    EXPECT_EQ(server.requests().size(), 5);
    EXPECT_EQ(outcome(), "classification failed: API error 429: slow down");

    // An error inside the stream is a failure like any other, never thrown.
    server.replyStream(SseTranscript().chunk(QJsonObject{{"error", QJsonObject{{"message", "boom"}}}}));
    EXPECT_FALSE(react(t0.addSecs(30)));
    EXPECT_EQ(outcome(), "classification failed: API error: boom");
    EXPECT_EQ(server.requests().size(), 6);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(MemeClassifierTest, RepliesReadToTheirOutcomes) {
    struct Case {
        const char* reply;
        const char* outcome;
        bool reacts;
    };
    const Case cases[] = {
        {R"({"emotion":"amused"})", R"("amused" at 0.30 — below the 0.4 bar)", false},
        {R"({"emotion":"amused","confidence":null})", R"("amused" at 0.30 — below the 0.4 bar)", false},
        {R"({"emotion":"amused","confidence":0.4})", R"(reacted "amused" (0.40) with cat.gif)", true},
        {R"({"emotion":"amused","confidence":1.7})", R"(reacted "amused" (1.00) with cat.gif)", true},
        {R"({"emotion":"amused","confidence":-0.2})", R"("amused" at 0.00 — below the 0.4 bar)", false},
        {R"({"emotion":"Amused","confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":" amused","confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":"none","confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":"happy","confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"(Sure! {"emotion":"sad","confidence":0.82,"reason":"a } in the reason"} Hope that helps.)",
         R"(reacted "sad" (0.82) with grumpy.png)", true},
        {R"({"emotion":"shocked","confidence":0.9})", R"(no meme tagged "shocked" in the library)", false},
        {"", "model passed on this one (none/unparseable)", false},
        {"I would rather not say.", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":"amused","confidence":0.9)", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":"amused","confidence":"high"})", "model passed on this one (none/unparseable)", false},
        {R"({"emotion":7,"confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"({"confidence":0.9})", "model passed on this one (none/unparseable)", false},
        {R"({emotion: amused})", "model passed on this one (none/unparseable)", false},
    };
    QDateTime now = t0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // A failure first, so that every reply is seen to clear the last error.
        server.replyStatus(503, "busy");
        react(now);
        ASSERT_TRUE(classifier->lastError());
        now = now.addSecs(10);

        answer(QString::fromUtf8(c.reply));
        const qsizetype before = shown.size();
        const std::optional<MemeReaction> reaction = react(now);
        EXPECT_EQ(outcome(), QString::fromUtf8(c.outcome));
        EXPECT_EQ(reaction.has_value(), c.reacts);
        EXPECT_EQ(shown.size(), before + (c.reacts ? 1 : 0));
        EXPECT_FALSE(classifier->lastError());
        now = now.addSecs(10);
    }
}

TEST_F(MemeClassifierTest, GatesEndTheCallBeforeTheModel) {
    // Before configure: off.
    classifier = std::make_unique<MemeClassifierService>(*library);
    EXPECT_FALSE(react(t0));
    EXPECT_EQ(outcome(), "meme mode is off");
    classifier->configure(collaborators());

    enabled = false;
    EXPECT_FALSE(react(t0, 1));
    EXPECT_EQ(outcome(), "meme mode is off");
    enabled = true;

    // A reaction at 10:00:00, then the same reply again.
    answer(QJsonObject{{"emotion", "amused"}, {"confidence", 0.9}});
    ASSERT_TRUE(react(t0, 1)) << "a reply passed while off is still new";
    EXPECT_FALSE(react(t0.addSecs(60), 1));
    EXPECT_EQ(outcome(), "reply already classified");

    // A new reply at 10:00:04 falls in the cooldown and is done with; at 10:00:04.5 a new one passes.
    EXPECT_FALSE(react(t0.addMSecs(4000), 2));
    EXPECT_EQ(outcome(), "cooldown — a meme just showed");
    EXPECT_FALSE(react(t0.addSecs(60), 2));
    EXPECT_EQ(outcome(), "reply already classified");
    answer(QJsonObject{{"emotion", "sad"}, {"confidence", 0.9}});
    EXPECT_TRUE(react(t0.addMSecs(4500), 3));

    // A failed reply is not tried again.
    server.replyStatus(500, "down");
    EXPECT_FALSE(react(t0.addSecs(30), 4));
    EXPECT_FALSE(react(t0.addSecs(40), 4));
    EXPECT_EQ(outcome(), "reply already classified");
    EXPECT_EQ(classifier->lastError(), "API error 500: down") << "gates leave the last error";

    // A message that is not an assistant reply.
    const ChatMessage user(messageID(900), ChatMessage::Role::user, "hi", t0, false);
    runTask(classifier->reactToExchange(user, user, t0.addSecs(50)));
    EXPECT_EQ(outcome(), "reply already classified");

    hasProvider = false;
    EXPECT_FALSE(react(t0.addSecs(60)));
    EXPECT_EQ(outcome(), "no model provider available");
    hasProvider = true;

    EXPECT_EQ(server.requests().size(), 3);

    // An empty library, seen through the reload of a changed manifest.
    putFile(memes("memes.json"), encodeJsonDocument(MemeManifest{}.toJson()));
    QFile::remove(memes("cat.gif"));
    QFile::remove(memes("grumpy.png"));
    EXPECT_FALSE(react(t0.addSecs(70)));
    EXPECT_EQ(outcome(), "library is empty");
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(classifier->lastError(), "API error 500: down");
    EXPECT_EQ(shown.size(), 2);
}

TEST_F(MemeClassifierTest, TwoOverlappingCallsForOneReplySendOneRequest) {
    server.replyStream(SseTranscript().pause(80).text(R"({"emotion":"amused","confidence":0.9})").done());
    const ChatMessage user(messageID(500), ChatMessage::Role::user, "hi", t0, false);
    const ChatMessage assistant(messageID(1), ChatMessage::Role::assistant, "hello", t0, false);
    QCoro::Task<std::optional<MemeReaction>> first = classifier->reactToExchange(user, assistant, t0);
    const std::optional<MemeReaction> second = runTask(classifier->reactToExchange(user, assistant, t0));
    EXPECT_FALSE(second);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(MemeClassifierTest, TwoAmusedMemesNeverShowTwiceInARowAndOneShowsAgain) {
    QStringList ids;
    random->values = {0.0, 0.99, 0.5, 0.1, 0.7};
    for (int i = 0; i < 6; ++i) {
        answer(QJsonObject{{"emotion", "amused"}, {"confidence", 0.9}});
        const std::optional<MemeReaction> reaction = react(t0.addSecs(10 * i));
        ASSERT_TRUE(reaction);
        ids << reaction->meme.id;
    }
    EXPECT_EQ(ids, QStringList(6, "cat.gif")) << "the only amused meme shows again";

    putFile(memes("lol.png"), pngBytes());
    putFile(memes("memes.json"),
            encodeJsonDocument(
                MemeManifest{{{"cat.gif", {"amused"}, {}, {}}, {"lol.png", {"amused"}, {}, {}}}}.toJson()));
    ids.clear();
    for (int i = 0; i < 6; ++i) {
        answer(QJsonObject{{"emotion", "amused"}, {"confidence", 0.9}});
        const std::optional<MemeReaction> reaction = react(t0.addSecs(100 + 10 * i));
        ASSERT_TRUE(reaction) << outcome().toStdString();
        ids << reaction->meme.id;
    }
    for (int i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i], ids[i - 1]) << ids.join(' ').toStdString();
}

TEST_F(MemeClassifierTest, ADisabledFolderIsNeverPicked) {
    const QString folder = runTask(library->createFolder("Extra"));
    putFile(dir.file("import/wow.png"), pngBytes());
    ASSERT_EQ(
        runTask(library->importImages({dir.file("import/wow.png")}, MemeEmotion::shocked, folder)).imported,
        QStringList{"wow.png"});

    answer(QJsonObject{{"emotion", "shocked"}, {"confidence", 0.9}});
    ASSERT_TRUE(react(t0));
    EXPECT_EQ(shown.last().meme.id, "wow.png");

    runTask(library->setFolderEnabled(folder, false));
    answer(QJsonObject{{"emotion", "shocked"}, {"confidence", 0.9}});
    EXPECT_FALSE(react(t0.addSecs(10)));
    EXPECT_EQ(outcome(), R"(no meme tagged "shocked" in the library)");
}

TEST_F(MemeClassifierTest, LongTextsAreCutToTwelveHundredCharacters) {
    // 1200 user-perceived characters, the last an emoji of two code units, then one more.
    const QString exact = QString(1199, u'a') + QStringLiteral("😀");
    const QString longer = exact + QStringLiteral("b");
    ASSERT_EQ(Text::graphemeCount(exact), 1200);
    EXPECT_EQ(MemeClassifierService::cut(exact), exact);
    EXPECT_EQ(MemeClassifierService::cut(longer), exact + QStringLiteral("…"));

    answer(QStringLiteral("{}"));
    react(t0, std::nullopt, longer);
    const QString prompt = promptOf(server.lastBody());
    EXPECT_TRUE(prompt.contains(exact + QStringLiteral("…"))) << "cut in the prompt";
    EXPECT_FALSE(prompt.contains(longer));
}
