#include "memory/PeriodSummaryStore.h"

#include "core/Log.h"

#include <QSet>

#include <algorithm>

namespace wobblefen {

namespace {

QList<PeriodSummary> byStart(QList<PeriodSummary> summaries) {
    std::stable_sort(summaries.begin(), summaries.end(), [](const PeriodSummary& a, const PeriodSummary& b) {
        return a.startDate < b.startDate;
    });
    return summaries;
}

} // namespace

PeriodSummaryStore::PeriodSummaryStore(const std::optional<QString>& directory) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/summaries.json"));
        m_summaries = m_store->load<QList<PeriodSummary>>().value_or(QList<PeriodSummary>());
    }
}

PeriodSummary PeriodSummaryStore::add(const PeriodSummary& summary) {
    m_summaries << summary;
    persist();
    return summary;
}

QList<PeriodSummary> PeriodSummaryStore::list(const std::optional<PeriodType>& type,
                                              const std::optional<QDateTime>& from,
                                              const std::optional<QDateTime>& to) const {
    QList<PeriodSummary> kept;
    for (const PeriodSummary& summary : m_summaries) {
        if (type && summary.periodType != *type)
            continue;
        if (from && summary.endDate < *from)
            continue;
        if (to && summary.startDate > *to)
            continue;
        kept << summary;
    }
    return byStart(std::move(kept));
}

std::optional<PeriodSummary> PeriodSummaryStore::withID(const QUuid& id) const {
    for (const PeriodSummary& summary : m_summaries) {
        if (summary.id == id)
            return summary;
    }
    return std::nullopt;
}

std::optional<PeriodSummary> PeriodSummaryStore::latest(PeriodType type) const {
    const PeriodSummary* candidate = nullptr;
    for (const PeriodSummary& summary : m_summaries) {
        // Only a strictly later start replaces the candidate: ties go to the earlier addition.
        if (summary.periodType == type && (!candidate || summary.startDate > candidate->startDate))
            candidate = &summary;
    }
    if (!candidate)
        return std::nullopt;
    return *candidate;
}

std::optional<PeriodSummary> PeriodSummaryStore::latestDaily() const {
    return latest(PeriodType::day);
}

std::optional<PeriodSummary> PeriodSummaryStore::latestWeekly() const {
    return latest(PeriodType::week);
}

QList<PeriodSummary> PeriodSummaryStore::unsummarizedDailies() const {
    QSet<QUuid> rolledUp;
    for (const PeriodSummary& summary : m_summaries) {
        if (summary.periodType == PeriodType::week) {
            for (const QUuid& id : summary.sourceDailySummaryIDs)
                rolledUp.insert(id);
        }
    }
    QList<PeriodSummary> waiting;
    for (const PeriodSummary& summary : m_summaries) {
        if (summary.periodType == PeriodType::day && !rolledUp.contains(summary.id))
            waiting << summary;
    }
    return byStart(std::move(waiting));
}

bool PeriodSummaryStore::needsWeeklyRollup() const {
    return unsummarizedDailies().size() >= kDailiesPerWeek;
}

void PeriodSummaryStore::deleteAll() {
    m_summaries.clear();
    persist();
}

void PeriodSummaryStore::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(m_summaries, QStringLiteral("summaries"));
}

} // namespace wobblefen
