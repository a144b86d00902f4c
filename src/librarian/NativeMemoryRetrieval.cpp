#include "librarian/NativeMemoryRetrieval.h"

#include "core/Uuid.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"

namespace wobblefen {

// Every read but the situation text finishes before its first suspension, so no store is touched
// after the caller could have moved on.

NativeMemoryRetrieval::NativeMemoryRetrieval(ReferenceMemoryStore& reference, ObservationStore& observations,
                                             PeriodSummaryStore& summaries, DailySessionStore& sessions,
                                             MemoryStore& memory, SituationProvider situationProvider)
    : m_reference(&reference), m_observations(&observations), m_summaries(&summaries), m_sessions(&sessions),
      m_memory(&memory), m_situationProvider(std::move(situationProvider)) {}

QCoro::Task<MemoryTableOfContents> NativeMemoryRetrieval::getTableOfContents() {
    co_return m_reference->tableOfContents();
}

QCoro::Task<ReferenceSection> NativeMemoryRetrieval::readReferenceSection(QString path) {
    std::optional<ReferenceSection> section = m_reference->readSection(path);
    if (!section)
        throw MemoryRetrievalError::sectionNotFound(path);
    co_return std::move(*section);
}

QCoro::Task<QList<ReferenceSearchResult>>
NativeMemoryRetrieval::searchReference(QString query, std::optional<QStringList> paths) {
    co_return m_reference->search(query, paths, kReferenceSearchLimit);
}

QCoro::Task<QList<PeriodSummary>> NativeMemoryRetrieval::listPeriodSummaries(std::optional<QDateTime> from,
                                                                             std::optional<QDateTime> to) {
    co_return m_summaries->list(std::nullopt, from, to);
}

QCoro::Task<ExpandedPeriod> NativeMemoryRetrieval::expandPeriod(QUuid id) {
    const std::optional<PeriodSummary> summary = m_summaries->withID(id);
    if (!summary)
        throw MemoryRetrievalError::periodNotFound(uuidText(id));

    ExpandedPeriod expanded;
    expanded.summary = *summary;
    for (const QUuid& dailyID : summary->sourceDailySummaryIDs) {
        if (std::optional<PeriodSummary> daily = m_summaries->withID(dailyID))
            expanded.dailySummaries << std::move(*daily);
    }
    QList<QUuid> observationIDs = summary->sourceObservationIDs;
    for (const PeriodSummary& daily : expanded.dailySummaries)
        observationIDs << daily.sourceObservationIDs;
    expanded.observations = m_observations->withIDs(observationIDs);
    co_return expanded;
}

QCoro::Task<QList<DatedObservation>> NativeMemoryRetrieval::searchObservations(std::optional<QString> query,
                                                                               std::optional<QDateTime> from,
                                                                               std::optional<QDateTime> to,
                                                                               QStringList tags, int limit) {
    co_return m_observations->search(query, from, to, tags, limit);
}

QCoro::Task<DailySession> NativeMemoryRetrieval::getDailySession() {
    std::optional<DailySession> session = m_sessions->activeSession();
    if (!session)
        throw MemoryRetrievalError::noActiveSession();
    co_return std::move(*session);
}

QCoro::Task<QString> NativeMemoryRetrieval::getActiveContext() {
    // The provider is copied first: this value may be replaced while its text is awaited.
    const SituationProvider provider = m_situationProvider;
    co_return co_await provider();
}

QCoro::Task<QList<MemoryNote>> NativeMemoryRetrieval::listActiveGoals() {
    QList<MemoryNote> goals;
    for (const MemoryNote& note : m_memory->allNotes(false)) {
        if (note.category == MemoryCategory::goals || note.category == MemoryCategory::aspirations)
            goals << note;
    }
    co_return goals;
}

} // namespace wobblefen
