#pragma once

#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"

#include "support/FakeClock.h"

#include <QUuid>

namespace wobblefen::test {

// A fixed, readable id: 00000000-0000-4000-8000-<n>.
inline QUuid uid(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline DatedObservation observation(int n, const char* occurredAt,
                                    const QString& summary = QStringLiteral("seen"),
                                    const QStringList& tags = {}) {
    DatedObservation o;
    o.id = uid(n);
    o.occurredAt = at(occurredAt);
    o.recordedAt = at(occurredAt);
    o.summary = summary;
    o.source = ObservationSource::systemObserved;
    o.tags = tags;
    return o;
}

inline PeriodSummary periodSummary(int n, PeriodType type, const char* start, const char* end,
                                   const QList<QUuid>& dailies = {}) {
    PeriodSummary s;
    s.id = uid(n);
    s.periodType = type;
    s.startDate = at(start);
    s.endDate = at(end);
    s.summary = QStringLiteral("summary %1").arg(n);
    s.sourceDailySummaryIDs = dailies;
    s.createdAt = at(end);
    return s;
}

inline DailySession session(int n, const char* dayKey, const char* started) {
    DailySession s;
    s.id = uid(n);
    s.dayKey = QString::fromLatin1(dayKey);
    s.startedAt = at(started);
    s.lastActivityAt = at(started);
    return s;
}

} // namespace wobblefen::test
