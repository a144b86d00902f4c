#include "situation/SituationBuilder.h"

#include "core/Uuid.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/InterventionService.h"
#include "support/FakeClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFormLine = QStringLiteral(
    "Your current desktop form: mouse (original color scheme) — this is the creature the user sees on their "
    "screen right now. If earlier messages in this conversation call you a different animal, the form was "
    "changed since; this line is current and supersedes them. When you refer to your own form or species, "
    "say "
    "mouse and no other animal. If the user asks you to become a different animal, change the mascot setting "
    "with update_settings (key mascot) — once the user confirms, this line updates.");
const QString kSettingsLine = QStringLiteral(
    "Your settings (yours to change with update_settings when the user asks; the user confirms each change): "
    "mode openEnded; roles [] — this line is rebuilt every turn and supersedes anything earlier in this "
    "conversation.");

QCoro::Task<std::optional<QString>> token(std::optional<QString> value) {
    co_return value;
}

ReferenceItem item(const char* path, const QString& title, JSONValue::Object details) {
    ReferenceItem r;
    r.id = QUuid::createUuid();
    r.path = QString::fromLatin1(path);
    r.title = title;
    r.details = std::move(details);
    r.source = QStringLiteral("test");
    r.createdAt = r.updatedAt = at("2025-03-01T00:00:00Z");
    return r;
}

PeriodSummary summary(PeriodType type, const QDateTime& start, const QString& text,
                      QStringList intents = {}) {
    PeriodSummary s;
    s.id = QUuid::createUuid();
    s.periodType = type;
    s.startDate = start;
    s.endDate = start.addDays(type == PeriodType::day ? 1 : 7).addSecs(-1);
    s.summary = text;
    s.unresolvedIntent = std::move(intents);
    s.createdAt = start;
    return s;
}

class SituationBuilderTest : public ::testing::Test {
protected:
    SituationSnapshot build() { return runTask(builder.build()); }
    QStringList lines() { return build().summary.split(u'\n'); }

    FakeClock clock{at("2025-03-07T10:00:00Z")};
    SettingsStore settings{QString(), nullptr, clock};
    std::optional<ActivitySession> session;
    InterventionService interventions{std::nullopt};
    ReferenceMemoryStore reference{std::nullopt, clock};
    DailySessionStore sessions{std::nullopt, DailySessionStore::kDefaultInactivityHours, clock};
    PeriodSummaryStore summaries{std::nullopt};
    std::optional<QString> canvasToken;
    SituationBuilder builder{{settings, [this] { return session; }, interventions, reference, sessions,
                              summaries, [this] { return token(canvasToken); }, clock}};
};

} // namespace

TEST_F(SituationBuilderTest, FreshInstall) {
    const SituationSnapshot s = build();
    EXPECT_EQ(s.summary,
              kFormLine + u'\n' + kSettingsLine + QStringLiteral("\nNo active app session right now."));
    EXPECT_EQ(s.currentForm, QStringLiteral("mouse (original color scheme)"));
    EXPECT_EQ(s.mode, CoachMode::openEnded);
    EXPECT_TRUE(s.unfinishedIntent.isEmpty());
    EXPECT_TRUE(s.referenceTOC.isEmpty());
    EXPECT_TRUE(s.chronologicalIndex.isEmpty());
    EXPECT_TRUE(s.sessionInfo.isEmpty());
    EXPECT_FALSE(s.canvasConnected);

    canvasToken = QString();
    EXPECT_FALSE(build().canvasConnected);
    canvasToken = QStringLiteral("tok");
    EXPECT_TRUE(build().canvasConnected);
}

TEST_F(SituationBuilderTest, FormSettingsAndActivityLines) {
    settings.update([](VovSettings& s) {
        s.mascot = QStringLiteral("dragon");
        s.mode = CoachMode::studying;
        s.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
    });
    session = ActivitySession(QUuid::createUuid(), QStringLiteral("Firefox"), QStringLiteral("firefox"),
                              clock.now(), 119, true);
    QStringList l = lines();
    EXPECT_TRUE(l[0].startsWith(QStringLiteral("Your current desktop form: mouse (original color scheme)")));
    EXPECT_TRUE(l[0].contains(QStringLiteral("say mouse and no other animal")));
    EXPECT_TRUE(l[1].contains(QStringLiteral("mode studying; roles [accountabilityPartner, tutor]")));
    EXPECT_EQ(l[2], QStringLiteral("Current app: Firefox (firefox), active for 1 min."));
    session->durationSeconds = 59;
    session->isActive = false;
    EXPECT_EQ(lines()[2],
              QStringLiteral("Current app: Firefox (firefox), active for 0 min, user appears idle."));

    settings.update([](VovSettings& s) {
        s.mascot = QStringLiteral("axolotl");
        s.mascotColorScheme = QStringLiteral("no-such-scheme");
    });
    EXPECT_TRUE(build().currentForm.startsWith(QStringLiteral("axolotl (")));
}

TEST_F(SituationBuilderTest, ProactivePauseAndMemoryLines) {
    interventions.recordFired(QStringLiteral("daily_briefing"), clock.now(), QString(200, u'x'));
    interventions.recordFired(QStringLiteral("canvas_deadline"), clock.now(), QStringLiteral("b"));
    interventions.recordOutcome(interventions.records()[0].id, InterventionOutcome::snoozed, std::nullopt);
    settings.update([&](VovSettings& s) {
        s.pausedUntil = clock.now().addSecs(60);
        s.memoryEnabled = false;
    });
    QStringList l = lines();
    ASSERT_EQ(l.size(), 6);
    EXPECT_EQ(l[3], QStringLiteral("Recent proactive messages: b [snoozed] | ") + QString(80, u'x'));
    EXPECT_EQ(l[4], QStringLiteral("Observation is currently paused by the user."));
    EXPECT_TRUE(
        l[5].startsWith(QStringLiteral("The user has turned your memory off (Settings → Memory & Privacy)")));

    // The three newest only; a pause that has ended shows nothing.
    for (int i = 0; i < 3; ++i)
        interventions.recordFired(QStringLiteral("daily_briefing"), clock.now(),
                                  QStringLiteral("n%1").arg(i));
    settings.update([&](VovSettings& s) {
        s.pausedUntil = clock.now().addSecs(-1);
        s.memoryEnabled = true;
    });
    l = lines();
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[3], QStringLiteral("Recent proactive messages: n2 | n1 | n0"));
}

TEST_F(SituationBuilderTest, SchoolCalendarAndDataLinesAlsoWithMemoryOff) {
    using O = JSONValue::Object;
    reference.upsertItems({
        item("academics.deadlines", QStringLiteral("Essay"),
             O{{"dueAt", JSONValue(QStringLiteral("2025-03-08T22:59:00Z"))}}),
        item("academics.deadlines", QStringLiteral("Quiz"),
             O{{"dueAt", JSONValue(QStringLiteral("next week"))}}),
        item("academics.deadlines", QStringLiteral("Lab"),
             O{{"dueAt", JSONValue(QStringLiteral("2025-03-07T12:00:00.500Z"))}}),
        item("calendar.events", QStringLiteral("Standup"),
             O{{"startAt", JSONValue(QStringLiteral("2025-03-07T08:00:00Z"))}}),
        item("calendar.events", QStringLiteral("Dentist"),
             O{{"startAt", JSONValue(QStringLiteral("2025-03-09T08:00:00Z"))}}),
        item("calendar.reminders", QStringLiteral("Call mum"),
             O{{"dueAt", JSONValue(QStringLiteral("2025-03-06T08:00:00Z"))}}),
    });
    settings.update([](VovSettings& s) {
        s.memoryEnabled = false;
        s.remindersSyncEnabled = true;
        s.vovDataSources = {
            {QUuid::createUuid(), QStringLiteral("Notes"), QStringLiteral("/home/u/notes"), true},
            {QUuid::createUuid(), QStringLiteral("Off"), QStringLiteral("/x"), false},
            {QUuid::createUuid(), QStringLiteral("Code"), QStringLiteral("/home/u/code"), true}};
    });
    SituationSnapshot s = build();
    QStringList l = s.summary.split(u'\n');
    ASSERT_EQ(l.size(), 7) << s.summary.toStdString();
    // 13:00 and 23:59 in Berlin; the undated "Quiz" never counts as upcoming.
    EXPECT_EQ(l[4], QStringLiteral("Upcoming deadlines (Canvas): Lab (due Mar 7, 2025, 1:00 PM) | "
                                   "Essay (due Mar 8, 2025, 11:59 PM)"));
    EXPECT_EQ(l[5], QStringLiteral("Due reminders: Call mum"));
    EXPECT_EQ(l[6], QStringLiteral("Vov data sources (read-only, via apps_list_files/apps_read_file): "
                                   "Notes (/home/u/notes) | Code (/home/u/code)"));
    EXPECT_TRUE(s.referenceTOC.isEmpty());

    settings.update([](VovSettings& s) { s.calendarSyncEnabled = true; });
    l = lines();
    EXPECT_TRUE(l.contains(QStringLiteral("Today's events: Standup")));
    EXPECT_TRUE(l.contains(QStringLiteral("Upcoming events (Calendar): Dentist")));
}

TEST_F(SituationBuilderTest, MemoryFields) {
    sessions.ensureActiveSession(clock.now(), clock.timeZone());
    sessions.recordTurn(clock.now());
    const QDateTime day0 = at("2025-02-20T00:00:00Z");
    for (int i = 0; i < 6; ++i) {
        QStringList intents;
        if (i == 3)
            intents = {QStringLiteral("Finish the essay"), QStringLiteral("Call  Mum")};
        if (i == 4)
            intents = {QStringLiteral("finish THE essay"), QStringLiteral("Book train")};
        if (i == 5)
            intents = {QStringLiteral("call mum")};
        summaries.add(summary(PeriodType::day, day0.addDays(i),
                              QStringLiteral("Day %1 ").arg(i) + QString(200, u'd'), intents));
    }
    for (int i = 0; i < 4; ++i)
        summaries.add(summary(PeriodType::week, at("2025-01-06T00:00:00Z").addDays(7 * i),
                              QStringLiteral("Week %1").arg(i)));

    const SituationSnapshot s = build();
    EXPECT_EQ(s.sessionInfo, QStringLiteral("Day 2025-03-07, session started 11:00 AM, 1 turns today."));
    EXPECT_EQ(s.unfinishedIntent, QStringLiteral("- Finish the essay\n- Call  Mum\n- Book train"));
    const QStringList index = s.chronologicalIndex.split(u'\n');
    ASSERT_EQ(index.size(), 8);
    EXPECT_TRUE(index[0].contains(QStringLiteral("] week Jan 13, 2025 → Jan 20, 2025: Week 1")));
    EXPECT_TRUE(index[2].endsWith(QStringLiteral("Week 3")));
    const PeriodSummary firstListed = summaries.list(PeriodType::day, std::nullopt, std::nullopt)[1];
    EXPECT_EQ(index[3], QStringLiteral("- [id:") + uuidText(firstListed.id).left(8).toLower() +
                            QStringLiteral("] day Feb 21, 2025: Day 1 ") + QString(154, u'd'));

    settings.update([](VovSettings& s) { s.memoryEnabled = false; });
    const SituationSnapshot off = build();
    EXPECT_TRUE(off.sessionInfo.isEmpty() && off.unfinishedIntent.isEmpty() &&
                off.chronologicalIndex.isEmpty());
}

TEST_F(SituationBuilderTest, ReferenceTableOfContentsListsSectionsWithItems) {
    reference.upsertItem(item("academics.deadlines", QStringLiteral("Essay"), {}));
    const QString toc = build().referenceTOC;
    EXPECT_TRUE(toc.startsWith(QStringLiteral("- academics.deadlines — Deadlines (1 items): ")))
        << toc.toStdString();
    EXPECT_EQ(toc.count(u'\n'), 0);
}
