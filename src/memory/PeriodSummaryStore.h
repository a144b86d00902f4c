#pragma once

#include "memory/PeriodSummary.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// The daily and weekly summaries, in summaries.json, in the order they were added. Summaries are
// never changed once added. GUI-thread object; every change writes the whole file.
class PeriodSummaryStore {
public:
    // Daily summaries waiting before a weekly roll-up is due.
    static constexpr int kDailiesPerWeek = 7;

    // No directory: memory only, never writes.
    explicit PeriodSummaryStore(const std::optional<QString>& directory);

    const QList<PeriodSummary>& summaries() const { return m_summaries; }

    PeriodSummary add(const PeriodSummary& summary);
    // Summaries of the type (any when absent) whose period overlaps the closed range, earliest start
    // first.
    QList<PeriodSummary> list(const std::optional<PeriodType>& type, const std::optional<QDateTime>& from,
                              const std::optional<QDateTime>& to) const;
    std::optional<PeriodSummary> withID(const QUuid& id) const;
    std::optional<PeriodSummary> latestDaily() const;
    std::optional<PeriodSummary> latestWeekly() const;
    // Daily summaries no weekly summary names yet, earliest start first.
    QList<PeriodSummary> unsummarizedDailies() const;
    bool needsWeeklyRollup() const;
    void deleteAll();

private:
    std::optional<PeriodSummary> latest(PeriodType type) const;
    void persist() const;

    QList<PeriodSummary> m_summaries;
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
