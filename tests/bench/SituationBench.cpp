// What the situation of one chat turn costs with a year of data: 365 daily and 52 weekly summaries,
// 2,000 reference items (deadlines, events and reminders), 100 proactive messages, an open activity
// session, memory, calendar and reminders on. It is built on every turn, on the GUI thread.
// Run by hand: situation_bench [builds] (500 by default); prints the median and the slowest build.
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/InterventionService.h"
#include "situation/SituationBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-07T10:00:00Z"), Qt::ISODate);

ReferenceItem referenceItem(const char* path, int n, const char* dateKey, const QDateTime& date) {
    ReferenceItem item;
    item.id = QUuid::createUuid();
    item.path = QString::fromLatin1(path);
    item.title = QStringLiteral("Item %1 of %2").arg(n).arg(item.path);
    item.summary = QStringLiteral("A summary line long enough to look like the real ones.");
    item.details.emplace(QString::fromLatin1(dateKey), JSONValue(isoDateText(date)));
    item.details.emplace(QStringLiteral("course"), JSONValue(QStringLiteral("BIO 101")));
    item.source = QStringLiteral("bench");
    item.createdAt = item.updatedAt = kNow;
    return item;
}

PeriodSummary period(PeriodType type, const QDateTime& start) {
    PeriodSummary s;
    s.id = QUuid::createUuid();
    s.periodType = type;
    s.startDate = start;
    s.endDate = start.addDays(type == PeriodType::day ? 1 : 7).addSecs(-1);
    s.summary = QStringLiteral("Worked on the essay, went running, planned the week. ").repeated(6);
    s.unresolvedIntent = {QStringLiteral("Finish the essay"), QStringLiteral("Call the bank")};
    s.createdAt = s.endDate;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int builds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 500;

    SettingsStore settings(QString(), nullptr);
    settings.update([](VovSettings& s) {
        s.calendarSyncEnabled = true;
        s.remindersSyncEnabled = true;
    });
    InterventionService interventions(std::nullopt);
    for (int i = 0; i < 100; ++i)
        interventions.recordFired(
            QStringLiteral("daily_briefing"), kNow.addSecs(-3600 * i),
            QStringLiteral("Good morning! Three things are due this week. ").repeated(3));
    ReferenceMemoryStore reference(std::nullopt);
    QList<ReferenceItem> items;
    for (int i = 0; i < 2000; ++i) {
        const QDateTime date = kNow.addSecs(3600 * (i % 700) - 3600 * 48);
        if (i % 3 == 0)
            items << referenceItem("academics.deadlines", i, "dueAt", date);
        else if (i % 3 == 1)
            items << referenceItem("calendar.events", i, "startAt", date);
        else
            items << referenceItem("calendar.reminders", i, "dueAt", date);
    }
    reference.upsertItems(items);
    DailySessionStore sessions(std::nullopt);
    sessions.ensureActiveSession(kNow, QTimeZone::systemTimeZone());
    PeriodSummaryStore summaries(std::nullopt);
    for (int d = 0; d < 365; ++d)
        summaries.add(period(PeriodType::day, kNow.addDays(-365 + d)));
    for (int w = 0; w < 52; ++w)
        summaries.add(period(PeriodType::week, kNow.addDays(-364 + 7 * w)));
    const ActivitySession session(QUuid::createUuid(), QStringLiteral("Firefox"), QStringLiteral("firefox"),
                                  kNow.addSecs(-1500), 1500, true);

    SituationBuilder builder({settings,
                              [&session] { return std::optional<ActivitySession>(session); },
                              interventions,
                              reference,
                              sessions,
                              summaries,
                              {},
                              Clock::system()});
    std::vector<double> ms;
    ms.reserve(builds);
    qsizetype characters = 0;
    for (int i = 0; i < builds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const SituationSnapshot snapshot = builder.snapshot(kNow);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        characters =
            snapshot.summary.size() + snapshot.chronologicalIndex.size() + snapshot.referenceTOC.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("situation of %d builds: median %.3f ms, slowest %.3f ms (%lld characters)\n", builds,
                ms[ms.size() / 2], ms.back(), static_cast<long long>(characters));
    return 0;
}
