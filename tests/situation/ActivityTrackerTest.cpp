#include "situation/ActivityTracker.h"

#include "support/FakeClock.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QDateTime kStart = at("2025-03-07T09:00:00Z");
const FrontmostVov kCode{QStringLiteral("Code"), QStringLiteral("code")};
const FrontmostVov kSlack{QStringLiteral("Slack"), QStringLiteral("com.slack.Slack")};
const FrontmostVov kSpotify{QStringLiteral("Spotify"), QStringLiteral("com.spotify.Client")};

// A closed session as the file would hold it.
ActivitySession closedSession(const QString& bundleIdentifier, const QDateTime& startedAt, double seconds,
                              std::optional<QString> title = std::nullopt) {
    return ActivitySession(QUuid::createUuid(), bundleIdentifier, bundleIdentifier, std::move(title),
                           startedAt, startedAt.addMSecs(qint64(seconds * 1000)), seconds, false);
}

// One step of a case: a poll at `second` after kStart with the given application and idle time,
// or the deletion of the history; then what must hold, where given.
struct Step {
    qint64 second = 0;
    std::optional<FrontmostVov> vov = std::nullopt;
    double idle = 0;
    bool deleteHistory = false;
    std::optional<bool> active = std::nullopt;
    std::optional<double> duration = std::nullopt;
    std::optional<qsizetype> historySize = std::nullopt;
};

struct Case {
    const char* name;
    QList<ActivitySession> file; // activity.json before the tracker starts; empty: no file
    std::vector<Step> steps;
    std::function<void(const ActivityTracker&, const test::TempDataDir&)> check = nullptr;
};

QByteArray fileBytes(const test::TempDataDir& dir) {
    return dir.exists(QStringLiteral("activity.json")) ? dir.read(QStringLiteral("activity.json"))
                                                       : QByteArray();
}

void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    test::TempDataDir dir;
    if (!c.file.isEmpty())
        JSONFileStore(dir.file(QStringLiteral("activity.json"))).save(c.file);
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    ActivityTracker tracker(provider, dir.path(), 500, 14, 120);
    ASSERT_EQ(tracker.history(), c.file) << "the loaded history is taken unchanged";

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        const std::optional<ActivitySession> openBefore = tracker.currentSession();
        const QByteArray bytesBefore = fileBytes(dir);
        if (step.deleteHistory) {
            tracker.deleteHistory();
        } else {
            provider->set(step.vov, step.idle);
            tracker.poll(kStart.addSecs(step.second));
        }
        // The file changes exactly when a session closes, and when the history is deleted.
        const bool closed =
            openBefore && (!tracker.currentSession() || tracker.currentSession()->id != openBefore->id);
        const bool written = fileBytes(dir) != bytesBefore;
        EXPECT_EQ(written, closed || step.deleteHistory);
        if (written) {
            EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("activity.json"))).load<QList<ActivitySession>>(),
                      tracker.history());
        }
        if (step.active) {
            ASSERT_TRUE(tracker.currentSession());
            EXPECT_EQ(tracker.currentSession()->isActive, *step.active);
        }
        if (step.duration) {
            ASSERT_TRUE(tracker.currentSession());
            EXPECT_DOUBLE_EQ(tracker.currentSession()->durationSeconds, *step.duration);
        }
        if (step.historySize) {
            EXPECT_EQ(tracker.history().size(), *step.historySize);
        }
    }
    if (c.check)
        c.check(tracker, dir);
}

} // namespace

TEST(ActivityTracker, PollsTable) {
    const QDateTime cutoffAtClose = kStart.addSecs(60 - 14 * 86400); // the close below is at second 60
    const QList<Case> cases = {
        {"no application and no open session: nothing happens",
         {},
         {{.second = 0}, {.second = 20}},
         [](const ActivityTracker& t, const test::TempDataDir& dir) {
             EXPECT_FALSE(t.currentSession());
             EXPECT_TRUE(t.history().isEmpty());
             EXPECT_FALSE(dir.exists(QStringLiteral("activity.json")));
         }},
        {"same id under a new name: the session goes on under its first name",
         {},
         {{.second = 0, .vov = kCode, .active = true, .duration = 0, .historySize = 0},
          {.second = 20,
           .vov = FrontmostVov{QStringLiteral("Code - Insiders"), kCode.bundleIdentifier},
           .idle = 3,
           .active = true,
           .duration = 20,
           .historySize = 0}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             EXPECT_EQ(t.currentSession()->applicationName, QStringLiteral("Code"));
             EXPECT_EQ(t.currentSession()->startedAt, kStart);
             EXPECT_FALSE(t.currentSession()->windowTitle);
             EXPECT_FALSE(t.currentSession()->endedAt);
         }},
        {"idle from 120 s: inactive but open and growing; active again below",
         {},
         {{.second = 0, .vov = kCode, .idle = 119.9, .active = true, .duration = 0},
          {.second = 20, .vov = kCode, .idle = 120, .active = false, .duration = 20},
          {.second = 40, .vov = kCode, .idle = 4000, .active = false, .duration = 40, .historySize = 0},
          {.second = 60, .vov = kCode, .idle = 1, .active = true, .duration = 60, .historySize = 0}}},
        {"a switch closes the first session and opens the second",
         {},
         {{.second = 0, .vov = kCode},
          {.second = 20, .vov = kCode, .idle = 500},
          {.second = 30, .vov = kSlack, .active = true, .duration = 0, .historySize = 1}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             const ActivitySession& closed = t.history().first();
             EXPECT_EQ(closed.bundleIdentifier, kCode.bundleIdentifier);
             EXPECT_EQ(closed.endedAt, kStart.addSecs(30));
             EXPECT_DOUBLE_EQ(closed.durationSeconds, 30);
             EXPECT_FALSE(closed.isActive);
             EXPECT_EQ(t.currentSession()->bundleIdentifier, kSlack.bundleIdentifier);
             EXPECT_EQ(t.currentSession()->startedAt, kStart.addSecs(30));
         }},
        {"a poll up to one interval (20 s) behind the latest is late and ignored: no session runs "
         "backwards",
         {},
         {{.second = 0, .vov = kCode},
          {.second = 40, .vov = kSlack, .historySize = 1},
          {.second = 20, .vov = kSpotify, .duration = 0, .historySize = 1},
          {.second = 30, .vov = kSlack, .duration = 0, .historySize = 1},
          {.second = 40, .vov = kSlack, .duration = 0, .historySize = 1},
          {.second = 60, .vov = kSpotify, .duration = 0, .historySize = 2}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             const ActivitySession& slack = t.history().first();
             EXPECT_EQ(slack.bundleIdentifier, kSlack.bundleIdentifier);
             EXPECT_EQ(slack.startedAt, kStart.addSecs(40));
             EXPECT_EQ(slack.endedAt, kStart.addSecs(60));
             EXPECT_DOUBLE_EQ(slack.durationSeconds, 20);
             EXPECT_EQ(t.currentSession()->startedAt, kStart.addSecs(60));
         }},
        {"a clock set back further than one interval: the open session ends at the last sample and "
         "tracking starts afresh, the same application included",
         {},
         {{.second = 0, .vov = kCode},
          {.second = 40, .vov = kCode, .duration = 40, .historySize = 0},
          {.second = 19, .vov = kCode, .duration = 0, .historySize = 1},
          {.second = 39, .vov = kCode, .duration = 20, .historySize = 1},
          {.second = 40, .vov = kSlack, .duration = 0, .historySize = 2}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             const ActivitySession& before = t.history()[1];
             EXPECT_EQ(before.startedAt, kStart);
             EXPECT_EQ(before.endedAt, kStart.addSecs(40));
             EXPECT_DOUBLE_EQ(before.durationSeconds, 40);
             const ActivitySession& after = t.history()[0];
             EXPECT_EQ(after.bundleIdentifier, kCode.bundleIdentifier);
             EXPECT_EQ(after.startedAt, kStart.addSecs(19));
             EXPECT_DOUBLE_EQ(after.durationSeconds, 21);
         }},
        {"no application while a session is open: it closes and none opens",
         {},
         {{.second = 0, .vov = kCode}, {.second = 20, .historySize = 1}, {.second = 40, .historySize = 1}},
         [](const ActivityTracker& t, const test::TempDataDir&) { EXPECT_FALSE(t.currentSession()); }},
        {"retention: ended 14 days and 1 s before the close goes, exactly at the cutoff stays",
         {closedSession(QStringLiteral("at.cutoff"), cutoffAtClose.addSecs(-10), 10),
          closedSession(QStringLiteral("past.cutoff"), cutoffAtClose.addSecs(-11), 10)},
         {{.second = 0, .vov = kCode}, {.second = 60, .vov = kSlack, .historySize = 2}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             EXPECT_EQ(t.history()[1].bundleIdentifier, QStringLiteral("at.cutoff"));
         }},
        {"loaded sessions past retention stay until the first close",
         {closedSession(QStringLiteral("ancient"), kStart.addDays(-300), 10),
          closedSession(QStringLiteral("recent"), kStart.addDays(-1), 10)},
         {{.second = 0, .vov = kCode, .historySize = 2},
          {.second = 20, .vov = kCode, .historySize = 2},
          {.second = 40, .historySize = 2}},
         [](const ActivityTracker& t, const test::TempDataDir&) {
             EXPECT_EQ(t.history()[0].bundleIdentifier, kCode.bundleIdentifier);
             EXPECT_EQ(t.history()[1].bundleIdentifier, QStringLiteral("recent"));
         }},
        {"deleting the history writes an empty list; the next poll opens a session",
         {closedSession(QStringLiteral("old"), kStart.addDays(-1), 10)},
         {{.second = 0, .vov = kCode},
          {.second = 10, .deleteHistory = true, .historySize = 0},
          {.second = 20, .vov = kSlack, .active = true, .duration = 0, .historySize = 0}},
         [](const ActivityTracker& t, const test::TempDataDir& dir) {
             EXPECT_EQ(t.currentSession()->bundleIdentifier, kSlack.bundleIdentifier);
             EXPECT_EQ(dir.read(QStringLiteral("activity.json")).trimmed(), QByteArray("[\n]"));
         }},
    };
    for (const Case& c : cases)
        runCase(c);
}

// A poll of an earlier time that asked the desktop ahead still takes its answers: a later sample
// is not given the desktop as it was then.
TEST(ActivityTracker, AnIgnoredPollTakesTheAnswersItAskedFor) {
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    ActivityTracker tracker(provider, std::nullopt, 500, 14, 120);
    provider->answerLater();
    provider->set(kCode);
    ASSERT_TRUE(tracker.requestSample());
    tracker.poll(kStart.addSecs(40));
    provider->set(kSlack);
    ASSERT_TRUE(tracker.requestSample());
    tracker.poll(kStart.addSecs(20));
    EXPECT_EQ(tracker.currentSession()->bundleIdentifier, kCode.bundleIdentifier);
    EXPECT_TRUE(tracker.history().isEmpty());

    provider->set(kSpotify);
    tracker.poll(kStart.addSecs(60));
    EXPECT_EQ(tracker.currentSession()->bundleIdentifier, kSpotify.bundleIdentifier);
    ASSERT_EQ(tracker.history().size(), 1);
    EXPECT_EQ(tracker.history().first().bundleIdentifier, kCode.bundleIdentifier);
}

TEST(ActivityTracker, AtMostMaxSessionsAreKeptNewestFirst) {
    test::TempDataDir dir;
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    ActivityTracker tracker(provider, dir.path(), 500, 14, 120);
    // 502 polls alternating two applications: 501 closes.
    for (int i = 0; i < 502; ++i) {
        provider->set(i % 2 ? kSlack : kCode);
        tracker.poll(kStart.addSecs(i * 20));
    }
    ASSERT_EQ(tracker.history().size(), 500);
    EXPECT_EQ(tracker.history().first().startedAt, kStart.addSecs(500 * 20));
    EXPECT_EQ(tracker.history().last().startedAt, kStart.addSecs(20)) << "the oldest is gone";
    EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("activity.json"))).load<QList<ActivitySession>>()->size(),
              500);
}

TEST(ActivityTracker, CategoryDurationsCountSessionsThatStartedToday) {
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now = at("2025-03-07T15:00:00+01:00");
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    ActivityTracker tracker(provider, std::nullopt, 500, 14, 120);
    EXPECT_TRUE(tracker.categoryDurations(now, berlin).isEmpty());

    test::TempDataDir dir;
    JSONFileStore(dir.file(QStringLiteral("activity.json")))
        .save(QList<ActivitySession>{
            closedSession(QStringLiteral("code"), at("2025-03-07T10:00:00+01:00"), 600),
            closedSession(QStringLiteral("org.mozilla.firefox"), at("2025-03-07T09:00:00+01:00"), 300,
                          QStringLiteral("Cats - YouTube")),
            closedSession(QStringLiteral("code"), at("2025-03-07T00:00:00+01:00"), 60),
            // Started before midnight, ran into today: counts for nothing.
            closedSession(QStringLiteral("com.slack.Slack"), at("2025-03-06T23:50:00+01:00"), 1200),
        });
    ActivityTracker loaded(provider, dir.path(), 500, 14, 120);
    provider->set(kSpotify);
    loaded.poll(at("2025-03-07T14:00:00+01:00"));
    loaded.poll(now);

    const QMap<VovCategory, double> expected{
        {VovCategory::development, 660},
        {VovCategory::entertainment, 300 + 3600},
    };
    EXPECT_EQ(loaded.categoryDurations(now, berlin), expected);
    // The same day reckoned in another zone sees other sessions.
    EXPECT_EQ(
        loaded.categoryDurations(now, QTimeZone("America/New_York")),
        (QMap<VovCategory, double>{{VovCategory::development, 600}, {VovCategory::entertainment, 3900}}));
}

TEST(ActivityTracker, MemoryOnlyAndUnusableFiles) {
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    // Without a folder nothing is read or written.
    ActivityTracker memoryOnly(provider, std::nullopt, 500, 14, 120);
    provider->set(kCode);
    memoryOnly.poll(kStart);
    provider->set(std::nullopt);
    memoryOnly.poll(kStart.addSecs(20));
    EXPECT_EQ(memoryOnly.history().size(), 1);

    // An undecodable file is set aside and the tracker starts empty.
    test::TempDataDir dir;
    dir.write(QStringLiteral("activity.json"), "{ not json");
    test::LogCapture log;
    ActivityTracker tracker(provider, dir.path(), 500, 14, 120);
    EXPECT_TRUE(tracker.history().isEmpty());
    EXPECT_FALSE(dir.exists(QStringLiteral("activity.json")));
    EXPECT_EQ(dir.entries().size(), 1);
    EXPECT_TRUE(dir.entries().first().startsWith(QStringLiteral("activity.json.corrupt")));

    // A failed write is logged; the history stays in memory and is written at the next close.
    const QString blocked = dir.file(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly); // a file where the folder should be
    ActivityTracker unwritable(provider, blocked, 500, 14, 120);
    provider->set(kCode);
    unwritable.poll(kStart);
    provider->set(kSlack);
    unwritable.poll(kStart.addSecs(20));
    EXPECT_EQ(unwritable.history().size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist activity: ")), 1);
}
