#include "situation/RuleCheckIns.h"

#include "llm/OpenAICompatibleProvider.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/CheckInRecorder.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"
#include "situation/RuleStore.h"
#include "support/FakeClock.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/FakeModelServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QCoro::Task<std::shared_ptr<LLMProvider>> give(std::shared_ptr<LLMProvider> provider) {
    co_return provider;
}

// The poll's parts over fakes: a frontmost application, a clock, a model server, memory-only stores.
class RuleCheckInsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Video");
        rule.enabled = true;
        rule.trigger.applicationNames = {QStringLiteral("firefox")};
        rule.trigger.thresholdMinutes = 30;
        rule.cooldownMinutes = 120;
        rules.add(rule);
        sessions.ensureActiveSession(clock.now(), clock.timeZone());
        frontmost->set(FrontmostVov{QStringLiteral("Firefox"), QStringLiteral("firefox")});
        provider = std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = server.baseURL(),
                             .modelID = QStringLiteral("m"),
                             .apiKey = QStringLiteral("sk")},
            &network);
        ProactiveSources sources;
        sources.mainProvider = [this] { return give(provider); };
        sources.mainModel = [] { return MainModelConfig{}; };
        sources.settings = [this] { return settings.settings(); };
        sources.residentMemory = [](int) { return QString(); };
        sources.chatMessages = [this] { return chat; };
        sources.interventionRecords = [this] { return interventions.records(); };
        sources.currentSession = [this] { return tracker.currentSession(); };
        composer = std::make_unique<ProactiveComposer>(sources);
        interventions.setCompose(composeWhileAlive(composer.get(), [this](AccountabilityRule r, double s) {
            return composer->composeIntervention(std::move(r), s);
        }));
        recorder.setOnInterventionFired([this](const QString& text) { fired << text; });
    }

    // One poll every 20 seconds for `seconds`: the activity poll, then the rule check-ins.
    void pollFor(int seconds) {
        for (int t = 0; t < seconds; t += 20) {
            clock.advance(20);
            tracker.poll(clock.now());
            runTask(checkIns.run(clock.now()));
        }
    }

    FakeClock clock{at("2025-03-07T10:00:00Z")};
    std::shared_ptr<FakeFrontmostVovProvider> frontmost = std::make_shared<FakeFrontmostVovProvider>();
    ActivityTracker tracker{frontmost, std::nullopt, 500, 14, 120};
    SettingsStore settings{QString(), nullptr, clock};
    RuleStore rules{std::nullopt, clock};
    InterventionService interventions{std::nullopt, {}, clock};
    ObservationStore observations{std::nullopt};
    DailySessionStore sessions{std::nullopt, DailySessionStore::kDefaultInactivityHours, clock};
    QList<ChatMessage> chat;
    CheckInRecorder recorder{observations, sessions, [this](const ChatMessage& m) { chat << m; }, clock};
    RuleCheckIns checkIns{rules, interventions, tracker, settings, recorder, clock};
    QNetworkAccessManager network;
    FakeModelServer server;
    std::shared_ptr<LLMProvider> provider;
    std::unique_ptr<ProactiveComposer> composer;
    QStringList fired;
};

} // namespace

TEST_F(RuleCheckInsTest, ThirtyMinutesInAMatchedApplicationGiveOneCheckIn) {
    server.replyStream(SseTranscript().text(QStringLiteral("Still watching?")).done());
    tracker.poll(clock.now());
    pollFor(29 * 60);
    EXPECT_TRUE(chat.isEmpty());
    pollFor(60);

    ASSERT_EQ(chat.size(), 1);
    ASSERT_EQ(interventions.records().size(), 1);
    const InterventionRecord record = interventions.records().first();
    EXPECT_EQ(record.message, QStringLiteral("Still watching?"));
    EXPECT_EQ(chat[0].role, ChatMessage::Role::assistant);
    EXPECT_EQ(chat[0].text, record.message);
    EXPECT_EQ(chat[0].relatedInterventionID, record.id);
    EXPECT_EQ(chat[0].sessionID, sessions.activeSession()->id);
    EXPECT_EQ(fired, QStringList{QStringLiteral("Still watching?")});

    ASSERT_EQ(observations.count(), 1);
    const DatedObservation& note = observations.observations().first();
    EXPECT_EQ(note.summary, QStringLiteral("Accountability check-in: Still watching?"));
    EXPECT_EQ(note.source, ObservationSource::intervention);
    EXPECT_EQ(note.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("rule")}));
    EXPECT_EQ(note.occurredAt, record.firedAt);
    EXPECT_EQ(sessions.activeSession()->observationIDs, QList<QUuid>{note.id});

    // Within the cooldown nothing more, even in a new session of the application.
    frontmost->set(FrontmostVov{QStringLiteral("Terminal"), QStringLiteral("terminal")});
    pollFor(20);
    frontmost->set(FrontmostVov{QStringLiteral("Firefox"), QStringLiteral("firefox")});
    pollFor(60 * 60);
    EXPECT_EQ(chat.size(), 1);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RuleCheckInsTest, NothingWhilePausedAndAFailedComposeIsTriedAgain) {
    settings.update([&](VovSettings& s) { s.pausedUntil = clock.now().addSecs(3600); });
    tracker.poll(clock.now());
    pollFor(40 * 60);
    EXPECT_TRUE(chat.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    LogCapture log;
    server.replyStatus(500, R"({"error":"down"})");
    server.replyStream(SseTranscript().text(QStringLiteral("Back to it?")).done());
    pollFor(20 * 60 + 20); // the pause ends at 60 minutes
    EXPECT_EQ(log.count(QStringLiteral("rurez: intervention compose failed: ")), 1);
    EXPECT_EQ(chat.size(), 1);
    EXPECT_EQ(fired.size(), 1);
}
