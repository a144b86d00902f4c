#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <array>
#include <utility>

namespace wobblefen {

enum class PeriodType { day, week };

template <> struct EnumNames<PeriodType> {
    static constexpr std::array names{std::pair{PeriodType::day, "day"}, std::pair{PeriodType::week, "week"}};
};

// A daily or weekly summary; the elements of summaries.json. Every field is required on read.
struct PeriodSummary {
    QUuid id;
    PeriodType periodType = PeriodType::day;
    QDateTime startDate;
    QDateTime endDate;
    QString summary;
    QStringList chronologicalHighlights;
    QStringList unresolvedIntent;
    QList<QUuid> sourceObservationIDs;
    QList<QUuid> sourceDailySummaryIDs; // the dailies a weekly summary rolls up; empty for a daily one
    QDateTime createdAt;

    bool operator==(const PeriodSummary&) const = default;

    static PeriodSummary fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
