#include "situation/ProactiveComposer.h"

#include "llm/LLMError.h"
#include "llm/NetworkError.h"
#include "llm/OpenAICompatibleProvider.h"
#include "llm/Prompts.h"
#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <limits>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QDateTime kNow = at("2025-03-07T10:00:00Z");

QCoro::Task<std::shared_ptr<LLMProvider>> give(std::shared_ptr<LLMProvider> provider) {
    co_return provider;
}

InterventionRecord ruleRecord(std::optional<QUuid> ruleID, std::optional<InterventionOutcome> outcome) {
    InterventionRecord r;
    r.id = QUuid::createUuid();
    r.ruleID = ruleID;
    r.triggerType = ruleID ? QStringLiteral("application") : QStringLiteral("daily_briefing");
    r.firedAt = kNow;
    r.outcome = outcome;
    return r;
}

class ProactiveComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Video break");
        rule.responseStyle = InterventionStyle::direct;
        settings.mode = CoachMode::studying;
        settings.companionPersona = CompanionPersona::deadpanRoommate;
        settings.roles = {AssistantRole::tutor};
        config.maxOutputTokens = 1024;
        provider = std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = server.baseURL(),
                             .modelID = QStringLiteral("test-model"),
                             .apiKey = QStringLiteral("sk-test")},
            &network);
    }

    ProactiveSources sources() {
        ProactiveSources s;
        s.mainProvider = [this] { return give(provider); };
        s.mainModel = [this] { return config; };
        s.settings = [this] { return settings; };
        s.residentMemory = [this](int tokens) {
            ++memoryCalls;
            memoryBudget = tokens;
            return QStringLiteral("Likes short breaks.");
        };
        s.chatMessages = [this] { return chat; };
        s.interventionRecords = [this] { return records; };
        s.currentSession = [this] { return session; };
        return s;
    }

    QString compose(double seconds) {
        server.replyStream(SseTranscript().text(QStringLiteral("  \n Time check? \n")).done());
        ProactiveComposer composer(sources());
        return runTask(composer.composeIntervention(rule, seconds));
    }

    QString sentPrompt() const {
        return server.lastBody()[QStringLiteral("messages")]
            .toArray()[0]
            .toObject()[QStringLiteral("content")]
            .toString();
    }

    QNetworkAccessManager network;
    FakeModelServer server;
    std::shared_ptr<LLMProvider> provider;
    AccountabilityRule rule;
    VovSettings settings;
    MainModelConfig config;
    QList<ChatMessage> chat;
    QList<InterventionRecord> records;
    std::optional<ActivitySession> session = ActivitySession(QUuid::createUuid(), QStringLiteral("Firefox"),
                                                             QStringLiteral("firefox"), kNow, 1800, true);
    int memoryCalls = 0;
    int memoryBudget = 0;
};

} // namespace

TEST_F(ProactiveComposerTest, SendsOneUserMessageWithThePromptAndTrimsTheReply) {
    for (int i = 0; i < 8; ++i)
        chat << ChatMessage(QUuid::createUuid(),
                            i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                            QStringLiteral("m%1").arg(i), kNow, false);
    EXPECT_EQ(compose(1799), QStringLiteral("Time check?"));

    const QJsonObject body = server.lastBody();
    EXPECT_EQ(body[QStringLiteral("max_tokens")].toInt(), 300);
    EXPECT_DOUBLE_EQ(body[QStringLiteral("temperature")].toDouble(), 0.7);
    EXPECT_FALSE(body.contains(QStringLiteral("response_format")));
    const QJsonArray messages = body[QStringLiteral("messages")].toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject()[QStringLiteral("role")].toString(), QStringLiteral("user"));
    const QString recent =
        QStringLiteral("user: m2\nassistant: m3\nuser: m4\nassistant: m5\nuser: m6\nassistant: m7");
    EXPECT_EQ(sentPrompt(), Prompts::intervention(rule, 29, QStringLiteral("Firefox"), CoachMode::studying,
                                                  QStringLiteral("Likes short breaks."), recent, std::nullopt,
                                                  settings.roles, CompanionPersona::deadpanRoommate));
    EXPECT_EQ(memoryBudget, 10000);

    config.maxOutputTokens = 120;
    compose(59);
    EXPECT_EQ(server.lastBody()[QStringLiteral("max_tokens")].toInt(), 120);
}

TEST_F(ProactiveComposerTest, InputsReadForThePrompt) {
    // Memory off: empty memory text and the store is not asked; no session: "an app".
    settings.memoryEnabled = false;
    session.reset();
    compose(59);
    EXPECT_EQ(memoryCalls, 0);
    EXPECT_EQ(sentPrompt(), Prompts::intervention(rule, 0, QStringLiteral("an app"), CoachMode::studying,
                                                  QString(), QString(), std::nullopt, settings.roles,
                                                  CompanionPersona::deadpanRoommate));
}

TEST_F(ProactiveComposerTest, PriorOutcomeIsTheNewestOfTheRuleThatHasOne) {
    const QUuid other = QUuid::createUuid();
    const QList<InterventionRecord> log{
        ruleRecord(rule.id, std::nullopt), ruleRecord(other, InterventionOutcome::accepted),
        ruleRecord(std::nullopt, InterventionOutcome::dismissed),
        ruleRecord(rule.id, InterventionOutcome::snoozed), ruleRecord(rule.id, InterventionOutcome::ignored)};
    EXPECT_EQ(ProactiveComposer::priorOutcome(log, rule.id), QStringLiteral("snoozed"));
    EXPECT_FALSE(ProactiveComposer::priorOutcome(log.mid(0, 3), rule.id));

    records = log;
    compose(600);
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("The last similar check-in was snoozed")));
}

TEST_F(ProactiveComposerTest, WholeMinutes) {
    const double inf = std::numeric_limits<double>::infinity();
    const QList<std::pair<double, int>> cases{
        {59, 0},
        {60, 1},
        {1799, 29},
        {-59, 0},
        {-61, -1},
        {std::nan(""), 0},
        {inf, 0},
        {-inf, 0},
        {1e300, std::numeric_limits<int>::max()},
        {-1e300, std::numeric_limits<int>::min()},
    };
    for (const auto& [seconds, minutes] : cases)
        EXPECT_EQ(ProactiveComposer::wholeMinutes(seconds), minutes) << seconds;
}

TEST_F(ProactiveComposerTest, FailsWithoutAProviderAndPassesProviderErrorsOn) {
    provider.reset();
    ProactiveComposer composer(sources());
    try {
        runTask(composer.composeIntervention(rule, 1800));
        ADD_FAILURE() << "composed without a provider";
    } catch (const LLMError& e) {
        EXPECT_EQ(e, LLMError::notConfigured(QStringLiteral("main model not configured")));
    }
    EXPECT_EQ(memoryCalls, 0);

    SetUp();
    server.replyStatus(503, R"({"error":"busy"})");
    ProactiveComposer failing(sources());
    EXPECT_THROW(runTask(failing.composeIntervention(rule, 1800)), LLMError);
}

TEST_F(ProactiveComposerTest, InstalledComposeFailsOnceTheOwnerIsGone) {
    auto owner = std::make_unique<QObject>();
    auto composer = std::make_unique<ProactiveComposer>(sources(), owner.get());
    ProactiveComposer* raw = composer.release(); // owned by `owner` now
    const auto compose = composeWhileAlive(owner.get(), [raw](AccountabilityRule r, double s) {
        return raw->composeIntervention(std::move(r), s);
    });
    server.replyStream(SseTranscript().text(QStringLiteral("Hey")).done());
    EXPECT_EQ(runTask(compose(rule, 1800)), QStringLiteral("Hey"));

    owner.reset();
    try {
        runTask(compose(rule, 1800));
        ADD_FAILURE() << "composed after the owner went";
    } catch (const LLMError& e) {
        EXPECT_EQ(e, LLMError::notConfigured(QStringLiteral("vov is shutting down")));
    }
    EXPECT_EQ(server.requests().size(), 1);
}

// A check-in's text is taken only from a reply shown whole, and the log says by what; a reply cut by a
// reset alone, without a finish reason or "[DONE]", composes nothing.
TEST_F(ProactiveComposerTest, ACheckInIsComposedOnlyFromAReplyShownWhole) {
    using Framing = ScriptedResponse::Framing;
    const SseTranscript words =
        SseTranscript().text(QStringLiteral("Time")).pause(20).text(QStringLiteral(" check?"));
    const QJsonObject stop{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{}},
                                {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}}};
    const struct {
        const char* name;
        SseTranscript transcript;
        Framing framing;
        const char* shownBy; // nothing: the reply was cut
    } cases[] = {
        {"close, nothing", words, Framing::closeDelimited, nullptr},
        {"chunks, nothing", words, Framing::chunked, nullptr},
        {"close, finish reason", SseTranscript(words).chunk(stop), Framing::closeDelimited,
         "a finish reason"},
        {"chunks, [DONE]", SseTranscript(words).done(), Framing::chunked, "[DONE]"},
        {"length, nothing", words, Framing::contentLength, "its whole Content-Length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScriptedResponse response = SseTranscript(c.transcript).pause(100).response(c.framing);
        if (!c.shownBy)
            response.drop = ScriptedResponse::Drop::reset;
        server.reply(response);
        ProactiveComposer composer(sources());
        try {
            const QString text = runTask(composer.composeIntervention(rule, 1800));
            ASSERT_TRUE(c.shownBy) << "a cut reply composed \"" << text.toStdString() << '"';
            EXPECT_EQ(text, QStringLiteral("Time check?"));
            EXPECT_EQ(log.lines(),
                      QStringList(QStringLiteral("rurez: proactive message taken, shown whole by ") +
                                  QLatin1String(c.shownBy)));
        } catch (const NetworkError& error) {
            EXPECT_FALSE(c.shownBy) << error.description().toStdString();
        }
    }
}
