#include "situation/DailyBriefing.h"
#include "situation/DeadlineCheckIns.h"

#include "llm/OpenAICompatibleProvider.h"
#include "llm/Prompts.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/CheckInRecorder.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"
#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/HeldModelProvider.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using O = JSONValue::Object;

QCoro::Task<std::shared_ptr<LLMProvider>> give(std::shared_ptr<LLMProvider> provider) {
    co_return provider;
}

ReferenceItem item(const char* path, const QString& title, O details) {
    ReferenceItem r;
    r.id = QUuid::createUuid();
    r.path = QString::fromLatin1(path);
    r.title = title;
    r.details = std::move(details);
    r.source = QStringLiteral("test");
    r.createdAt = r.updatedAt = at("2025-03-01T00:00:00Z");
    return r;
}

ReferenceItem deadline(const QString& title, const QDateTime& due, const char* source = "canvas_sync") {
    O details{{"dueAt", JSONValue(isoDateText(due))}, {"course", JSONValue(QStringLiteral("BIO 101"))}};
    if (source)
        details.emplace(QStringLiteral("source"), JSONValue(QString::fromLatin1(source)));
    return item("academics.deadlines", title, std::move(details));
}

// The situation area's proactive parts over memory-only stores, a fake clock and the fake model.
class ProactiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        sessions.ensureActiveSession(clock.now(), clock.timeZone());
        provider = std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = server.baseURL(),
                             .modelID = QStringLiteral("m"),
                             .apiKey = QStringLiteral("sk")},
            &network);
        recorder.setOnInterventionFired([this](const QString& text) { fired << text; });
    }

    ProactiveSources sources() {
        ProactiveSources s;
        s.mainProvider = [this] { return give(provider); };
        s.mainModel = [] { return MainModelConfig{}; };
        s.settings = [this] { return settings.settings(); };
        s.residentMemory = [](int) { return QStringLiteral("Studies biology."); };
        s.chatMessages = [this] { return chat; };
        s.interventionRecords = [this] { return interventions.records(); };
        s.currentSession = [] { return std::optional<ActivitySession>(); };
        s.referenceItems = [this](const QString& path) { return reference.items(path); };
        return s;
    }

    DeadlineCheckIns::RemindedKeys keysOf(QSet<QString>& keys, int& reads) {
        return {[&keys, &reads] {
                    ++reads;
                    return keys;
                },
                [&keys](const QString& key) { keys.insert(key); },
                [&keys](const QString& key) { keys.remove(key); }};
    }

    void reply(const QString& text) { server.replyStream(SseTranscript().text(text).done()); }
    QString sentPrompt() const {
        return server.lastBody()[QStringLiteral("messages")]
            .toArray()[0]
            .toObject()[QStringLiteral("content")]
            .toString();
    }

    FakeClock clock{at("2025-03-07T10:00:00Z")};
    SettingsStore settings{QString(), nullptr, clock};
    InterventionService interventions{std::nullopt, {}, clock};
    ReferenceMemoryStore reference{std::nullopt, clock};
    ObservationStore observations{std::nullopt};
    DailySessionStore sessions{std::nullopt, DailySessionStore::kDefaultInactivityHours, clock};
    QList<ChatMessage> chat;
    CheckInRecorder recorder{observations, sessions, [this](const ChatMessage& m) { chat << m; }, clock};
    QNetworkAccessManager network;
    FakeModelServer server;
    std::shared_ptr<LLMProvider> provider;
    ProactiveComposer composer{sources()};
    QStringList fired;
    QSet<QString> canvasKeys, classroomKeys;
    int canvasReads = 0, classroomReads = 0;
    DeadlineCheckIns deadlines{settings,
                               reference,
                               keysOf(canvasKeys, canvasReads),
                               keysOf(classroomKeys, classroomReads),
                               interventions,
                               recorder,
                               composer,
                               clock};
    DailyBriefing briefing{settings, interventions, recorder, composer, clock};
};

} // namespace

// ---- deadline check-ins ----

TEST_F(ProactiveTest, ADeadlineCheckInIsRecordedThreeWaysForTheSoonestItem) {
    const QDateTime now = clock.now();
    reference.upsertItems({deadline(QStringLiteral("Essay"), now.addSecs(5 * 3600 + 59 * 60)),
                           deadline(QStringLiteral("Lab report"), now.addSecs(20 * 60))});
    reply(QStringLiteral(" Lab report soon? "));
    clock.advance(3); // the chat message carries the clock's time, the records the check-in's
    runTask(deadlines.checkDeadlineReminder(now));

    ASSERT_EQ(interventions.records().size(), 1);
    const InterventionRecord record = interventions.records().first();
    EXPECT_EQ(record.triggerType, QStringLiteral("canvas_deadline"));
    EXPECT_FALSE(record.ruleID);
    EXPECT_EQ(record.firedAt, now);
    EXPECT_EQ(record.message, QStringLiteral("Lab report soon?"));

    ASSERT_EQ(observations.count(), 1);
    const DatedObservation note = observations.observations().first();
    EXPECT_EQ(note.summary, QStringLiteral("Canvas deadline reminder: Lab report soon?"));
    EXPECT_EQ(note.observedFacts, (QStringList{QStringLiteral("Deadline approaching: Lab report"),
                                               QStringLiteral("Due 2025-03-07T10:20:00Z, unsubmitted")}));
    EXPECT_EQ(note.source, ObservationSource::intervention);
    EXPECT_EQ(note.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("canvas")}));
    EXPECT_EQ(note.occurredAt, now);
    EXPECT_EQ(note.recordedAt, now);
    EXPECT_FALSE(note.inference || note.uncertainty);
    EXPECT_EQ(sessions.activeSession()->observationIDs, QList<QUuid>{note.id});

    ASSERT_EQ(chat.size(), 1);
    EXPECT_EQ(chat[0].role, ChatMessage::Role::assistant);
    EXPECT_EQ(chat[0].text, record.message);
    EXPECT_EQ(chat[0].timestamp, clock.now());
    EXPECT_FALSE(chat[0].hadImage);
    EXPECT_EQ(chat[0].sessionID, sessions.activeSession()->id);
    EXPECT_EQ(chat[0].relatedInterventionID, record.id);
    EXPECT_EQ(fired, QStringList{record.message});
    EXPECT_EQ(canvasKeys.size(), 1);
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("\"Lab report\" for BIO 101")));
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("(about 1 hours left)")));

    // One per call: the next poll takes the other one.
    reply(QStringLiteral("Essay?"));
    runTask(deadlines.checkDeadlineReminder(now));
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("(about 5 hours left)")));
    EXPECT_EQ(interventions.records().size(), 2);
    runTask(deadlines.checkDeadlineReminder(now));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ProactiveTest, NoDeadlineCheckInWhenOffPausedQuietOrWindowless) {
    reference.upsertItem(deadline(QStringLiteral("Essay"), clock.now().addSecs(3600)));
    const std::vector<std::pair<const char*, std::function<void(VovSettings&)>>> cases{
        {"reminders off", [](VovSettings& s) { s.canvasDeadlineRemindersEnabled = false; }},
        {"paused", [&](VovSettings& s) { s.pausedIndefinitely = true; }},
        {"do not disturb", [](VovSettings& s) { s.mode = CoachMode::doNotDisturb; }},
        {"0-hour window", [](VovSettings& s) { s.canvasDeadlineReminderHours = 0; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        settings.update([&](VovSettings& s) {
            s = VovSettings();
            change(s);
        });
        runTask(deadlines.checkDeadlineReminder(clock.now()));
    }
    EXPECT_EQ(canvasReads, 1); // only the 0-hour window got as far as the keys
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(interventions.records().isEmpty() && chat.isEmpty() && canvasKeys.isEmpty());
}

TEST_F(ProactiveTest, AFailedDeadlineComposeGivesTheKeyBack) {
    LogCapture log;
    reference.upsertItem(deadline(QStringLiteral("Essay"), clock.now().addSecs(3600), "classroom_sync"));
    classroomKeys = {QStringLiteral("classroom-old-2025-03-06")};
    provider.reset();
    runTask(deadlines.checkClassroomDeadlineReminder(clock.now()));
    EXPECT_EQ(classroomKeys, QSet<QString>{QStringLiteral("classroom-old-2025-03-06")});
    EXPECT_TRUE(interventions.records().isEmpty() && chat.isEmpty() && fired.isEmpty());
    EXPECT_EQ(observations.count(), 0);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "rurez: classroom deadline check-in compose failed: Model not configured: main "
                  "model not configured")});
}

// A school's check still waiting for its text keeps that school's later checks away (they come at
// every poll); the other school's goes on. Once the text is in, the next check reminds again.
TEST_F(ProactiveTest, ACheckWaitingForItsTextHoldsOffItsSchoolsNext) {
    const QDateTime now = clock.now();
    reference.upsertItems({deadline(QStringLiteral("Essay"), now.addSecs(5 * 3600)),
                           deadline(QStringLiteral("Lab report"), now.addSecs(3600)),
                           deadline(QStringLiteral("Worksheet"), now.addSecs(3600), "classroom_sync")});
    const auto model = std::make_shared<HeldModelProvider>();
    provider = model;

    QCoro::Task<void> waiting = deadlines.checkDeadlineReminder(now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->calls() == 1; }));
    QCoro::Task<void> held = deadlines.checkDeadlineReminder(now.addSecs(20));
    QCoro::Task<void> classroom = deadlines.checkClassroomDeadlineReminder(now.addSecs(20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->calls() >= 2; })) << "the other school is not held";
    EXPECT_EQ(model->calls(), 2);
    EXPECT_EQ(canvasKeys.size(), 1);

    model->answer(QStringLiteral("Soon."));
    runTask(std::move(waiting));
    runTask(std::move(held));
    runTask(std::move(classroom));
    EXPECT_EQ(interventions.records().size(), 2);

    QCoro::Task<void> next = deadlines.checkDeadlineReminder(now.addSecs(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->calls() == 3; }));
    model->answer(QStringLiteral("The essay too."));
    runTask(std::move(next));
    EXPECT_EQ(canvasKeys.size(), 2);
    EXPECT_EQ(interventions.records().size(), 3);
}

TEST_F(ProactiveTest, EachSchoolRemindsItsOwnDeadlines) {
    const QDateTime now = clock.now();
    ReferenceItem bare = deadline(QStringLiteral("No source"), now.addSecs(7200), nullptr);
    bare.details.erase(QStringLiteral("course"));
    bare.details.emplace(QStringLiteral("canvasAssignmentID"), JSONValue(12.0));
    reference.upsertItems({deadline(QStringLiteral("Classroom work"), now.addSecs(3600), "classroom_sync"),
                           bare, deadline(QStringLiteral("Bad date"), now.addSecs(60)),
                           item("academics.deadlines", QStringLiteral("Odd"), O{{"dueAt", JSONValue(5.0)}})});
    // The bad-date item is due soonest but has no readable date.
    reference.upsertItem([&] {
        ReferenceItem r = deadline(QStringLiteral("Bad date"), now);
        r.details[QStringLiteral("dueAt")] = JSONValue(QStringLiteral("tomorrow"));
        return r;
    }());
    reply(QStringLiteral("canvas"));
    reply(QStringLiteral("classroom"));
    runTask(deadlines.checkDeadlineReminder(now));
    runTask(deadlines.checkClassroomDeadlineReminder(now));
    ASSERT_EQ(observations.count(), 2);
    EXPECT_EQ(observations.observations()[0].observedFacts.first(),
              QStringLiteral("Deadline approaching: No source"));
    EXPECT_EQ(observations.observations()[1].observedFacts.first(),
              QStringLiteral("Deadline approaching: Classroom work"));
    EXPECT_EQ(canvasKeys, QSet<QString>{QStringLiteral("canvas-12-2025-03-07")});
    EXPECT_EQ(classroomKeys.size(), 1);
    EXPECT_TRUE(server.requests()[0].body.contains("for a course"));

    // Both schools' reminders stay within their own items: nothing is left for either.
    runTask(deadlines.checkDeadlineReminder(now));
    runTask(deadlines.checkClassroomDeadlineReminder(now));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ProactiveTest, NoActiveSessionAndNoCallbackStillRecord) {
    sessions.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, clock.now());
    recorder.setOnInterventionFired({});
    reference.upsertItem(deadline(QStringLiteral("Essay"), clock.now().addSecs(3600)));
    reply(QStringLiteral("Essay?"));
    runTask(deadlines.checkDeadlineReminder(clock.now()));
    ASSERT_EQ(chat.size(), 1);
    EXPECT_FALSE(chat[0].sessionID);
    EXPECT_EQ(observations.count(), 1);
}

TEST(ProactiveComposerHours, HoursLeft) {
    const QDateTime now = at("2025-03-07T10:00:00Z");
    EXPECT_EQ(ProactiveComposer::hoursLeft(now, now.addSecs(20 * 60)), 1);
    EXPECT_EQ(ProactiveComposer::hoursLeft(now, now.addSecs(5 * 3600 + 59 * 60)), 5);
    EXPECT_EQ(ProactiveComposer::hoursLeft(now, now.addSecs(-3600)), 1);
}

// ---- daily briefing ----

TEST_F(ProactiveTest, TheFirstOpeningOfTheDayBriefsOnce) {
    reply(QStringLiteral(" Morning! \n"));
    runTask(briefing.deliverDailyBriefingIfDue(clock.now()));
    EXPECT_EQ(settings.settings().lastDailyBriefingDayKey, QStringLiteral("2025-03-07"));
    ASSERT_EQ(interventions.records().size(), 1);
    const InterventionRecord record = interventions.records().first();
    EXPECT_EQ(record.triggerType, QStringLiteral("daily_briefing"));
    EXPECT_EQ(record.message, QStringLiteral("Morning!"));
    ASSERT_EQ(observations.count(), 1);
    const DatedObservation note = observations.observations().first();
    EXPECT_EQ(note.summary, QStringLiteral("Daily briefing: Morning!"));
    EXPECT_EQ(note.observedFacts, QStringList{QStringLiteral("Daily briefing delivered for 2025-03-07")});
    EXPECT_EQ(note.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("briefing")}));
    ASSERT_EQ(chat.size(), 1);
    EXPECT_EQ(chat[0].relatedInterventionID, record.id);
    EXPECT_TRUE(fired.isEmpty()); // the mascot shows nothing
    // A clear day still gets a prompt, with memory although memory is off.
    EXPECT_EQ(sentPrompt(),
              Prompts::dailyBriefing(QString(), QString(), QString(), 0, QStringLiteral("Studies biology."),
                                     QString(), CompanionPersona::classic));

    runTask(briefing.deliverDailyBriefingIfDue(clock.now().addSecs(3600)));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ProactiveTest, MemoryOffStillSendsMemoryAndTwoOpeningsComposeOnce) {
    settings.update([](VovSettings& s) { s.memoryEnabled = false; });
    reply(QStringLiteral("Hi"));
    auto first = briefing.deliverDailyBriefingIfDue(clock.now());
    auto second = briefing.deliverDailyBriefingIfDue(clock.now());
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(interventions.records().size(), 1);
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("Studies biology.")));
}

TEST_F(ProactiveTest, AFailedBriefingClearsTheDayAndRecordsNothing) {
    LogCapture log;
    settings.update([](VovSettings& s) { s.lastDailyBriefingDayKey = QStringLiteral("2025-03-01"); });
    server.replyStatus(500, R"({"error":"down"})");
    runTask(briefing.deliverDailyBriefingIfDue(clock.now()));
    EXPECT_FALSE(settings.settings().lastDailyBriefingDayKey);
    EXPECT_TRUE(interventions.records().isEmpty() && chat.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("rurez: daily briefing compose failed: ")), 1);
}

TEST_F(ProactiveTest, BriefingsFollowTheLocalDayAndItsSwitches) {
    // 23:59 and 00:01 in Berlin.
    reply(QStringLiteral("Late"));
    reply(QStringLiteral("Early"));
    runTask(briefing.deliverDailyBriefingIfDue(at("2025-03-07T22:59:00Z")));
    runTask(briefing.deliverDailyBriefingIfDue(at("2025-03-07T23:01:00Z")));
    EXPECT_EQ(interventions.records().size(), 2);
    EXPECT_EQ(settings.settings().lastDailyBriefingDayKey, QStringLiteral("2025-03-08"));

    const std::vector<std::function<void(VovSettings&)>> quiet{
        [](VovSettings& s) { s.dailyBriefingEnabled = false; },
        [](VovSettings& s) { s.pausedUntil = at("2025-03-09T12:00:00Z"); },
        [](VovSettings& s) { s.mode = CoachMode::doNotDisturb; },
    };
    for (const auto& change : quiet) {
        settings.update([&](VovSettings& s) {
            s = VovSettings();
            change(s);
        });
        runTask(briefing.deliverDailyBriefingIfDue(at("2025-03-09T10:00:00Z")));
        EXPECT_FALSE(settings.settings().lastDailyBriefingDayKey);
    }
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ProactiveTest, BriefingDeadlineLinesAndWeekAheadCount) {
    const QDateTime now = clock.now();
    QList<ReferenceItem> items;
    for (int i = 0; i < 60; ++i) {
        // Five within 48 hours (the last exactly at 48 h), the rest after it and within 7 days.
        const qint64 seconds = i < 4 ? 3600 * (i + 1) : i == 4 ? 48 * 3600 : 48 * 3600 + 1 + i * 60;
        items << deadline(QStringLiteral("D%1").arg(i), now.addSecs(seconds));
    }
    items[1].details.erase(QStringLiteral("course"));
    items[2].details[QStringLiteral("course")] = JSONValue(QString());
    reference.upsertItems(items);
    const auto lines = composer.briefingLines(now, settings.settings());
    const QStringList deadlineLines = lines.deadlines.split(u'\n');
    ASSERT_EQ(deadlineLines.size(), 5);
    EXPECT_EQ(deadlineLines[0], QStringLiteral("- D0 (BIO 101) — due Mar 7, 2025, 12:00 PM"));
    EXPECT_EQ(deadlineLines[1], QStringLiteral("- D1 — due Mar 7, 2025, 1:00 PM"));
    EXPECT_EQ(deadlineLines[2], QStringLiteral("- D2 () — due Mar 7, 2025, 2:00 PM"));
    EXPECT_TRUE(deadlineLines[4].startsWith(QStringLiteral("- D4 ")));
    EXPECT_EQ(lines.weekAheadCount, 45);
}

TEST_F(ProactiveTest, BriefingEventsAndReminders) {
    const QDateTime now = clock.now(); // 11:00 in Berlin
    const auto event = [](const char* title, const char* start, const char* end) {
        O d;
        if (start)
            d.emplace(QStringLiteral("startAt"), JSONValue(QString::fromLatin1(start)));
        if (end)
            d.emplace(QStringLiteral("endAt"), JSONValue(QString::fromLatin1(end)));
        return item("calendar.events", QString::fromLatin1(title), d);
    };
    QList<ReferenceItem> items{
        event("Running", "2025-03-07T08:00:00Z", "2025-03-07T11:00:00Z"), // ends in an hour
        event("Ended", "2025-03-07T07:00:00Z", "2025-03-07T09:00:00Z"),   // ended an hour ago
        event("Open-ended past", "2025-03-07T09:00:00Z", nullptr),        // started an hour ago
        event("Later", "2025-03-07T15:00:00Z", "not a date"),             // end unreadable: its start
        event("Tomorrow", "2025-03-08T09:00:00Z", nullptr),
    };
    for (int i = 0; i < 7; ++i)
        items << item("calendar.reminders", QStringLiteral("R%1").arg(i),
                      O{{"dueAt", JSONValue(isoDateText(now.addSecs(3600 * (i - 3))))}});
    items << item("calendar.reminders", QStringLiteral("Undated"), {});
    reference.upsertItems(items);

    VovSettings off = settings.settings();
    auto lines = composer.briefingLines(now, off);
    EXPECT_TRUE(lines.events.isEmpty());
    EXPECT_TRUE(lines.reminders.isEmpty());

    VovSettings on = off;
    on.calendarSyncEnabled = true;
    on.remindersSyncEnabled = true;
    lines = composer.briefingLines(now, on);
    EXPECT_EQ(lines.events, QStringLiteral("- Running — 9:00 AM\n- Later — 4:00 PM"));
    const QStringList reminders = lines.reminders.split(u'\n');
    ASSERT_EQ(reminders.size(), 5);
    EXPECT_EQ(reminders[0], QStringLiteral("- R0 — due Mar 7, 2025, 8:00 AM"));
}
