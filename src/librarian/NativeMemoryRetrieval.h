#pragma once

#include "librarian/MemoryRetrievalService.h"

#include <functional>

namespace wobblefen {

class DailySessionStore;
class MemoryStore;
class ObservationStore;
class PeriodSummaryStore;
class ReferenceMemoryStore;

// The memory reads answered straight from the memory stores. A small value: it keeps no state of
// its own, copies share the stores, and it never writes. The stores must outlive every copy.
class NativeMemoryRetrieval final : public MemoryRetrievalService {
public:
    // Source of the live situation text; answers a placeholder text when it has nothing to say.
    using SituationProvider = std::function<QCoro::Task<QString>()>;

    // Results of a reference search handed to the model; the model cannot ask for more.
    static constexpr int kReferenceSearchLimit = 20;

    NativeMemoryRetrieval(ReferenceMemoryStore& reference, ObservationStore& observations,
                          PeriodSummaryStore& summaries, DailySessionStore& sessions, MemoryStore& memory,
                          SituationProvider situationProvider);

    QCoro::Task<MemoryTableOfContents> getTableOfContents() override;
    QCoro::Task<ReferenceSection> readReferenceSection(QString path) override;
    QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString query,
                                                              std::optional<QStringList> paths) override;
    QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime> from,
                                                          std::optional<QDateTime> to) override;
    QCoro::Task<ExpandedPeriod> expandPeriod(QUuid id) override;
    QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query,
                                                            std::optional<QDateTime> from,
                                                            std::optional<QDateTime> to, QStringList tags,
                                                            int limit) override;
    QCoro::Task<DailySession> getDailySession() override;
    QCoro::Task<QString> getActiveContext() override;
    QCoro::Task<QList<MemoryNote>> listActiveGoals() override;

private:
    ReferenceMemoryStore* m_reference;
    ObservationStore* m_observations;
    PeriodSummaryStore* m_summaries;
    DailySessionStore* m_sessions;
    MemoryStore* m_memory;
    SituationProvider m_situationProvider;
};

} // namespace wobblefen
