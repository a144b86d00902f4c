#pragma once

#include "core/Clock.h"
#include "librarian/MemoryRetrievalService.h"
#include "librarian/MemoryToolLogEntry.h"
#include "llm/MemoryToolExecuting.h"
#include "memory/DatedObservation.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class MemoryStore;
class ObservationStore;

// Answers the model's memory and app-data tool calls with plain texts: the lookups go to the
// retrieval service, the small writes to the memory stores, and the rest to providers the owner
// installs once it is ready (placeholder texts until then). Keeps a short in-memory log of the
// calls. Lives on the GUI thread; calls of one batch run strictly one after another.
class MemoryToolExecutor final : public QObject, public MemoryToolExecuting {
    Q_OBJECT
public:
    using ObservationHook = std::function<QCoro::Task<void>(DatedObservation)>;
    using TextProvider = std::function<QCoro::Task<QString>()>;
    using ListFilesProvider =
        std::function<QCoro::Task<QString>(QString source, std::optional<QString> subpath)>;
    using ReadFileProvider =
        std::function<QCoro::Task<QString>(QString source, QString path, std::optional<int> tailLines)>;

    // Calls of one batch that run; later ones are refused.
    static constexpr int kMaxCallsPerRequest = 4;
    // Longest result text handed back, in characters; longer texts are cut without a marker.
    static constexpr int kMaxResultCharacters = 4000;
    static constexpr int kMaxLogEntries = 200;

    // An empty hook or provider stands for its placeholder: the hook does nothing, the rules
    // answer "(rules unavailable)", the interventions "(interventions unavailable)". The stores
    // and `clock` must outlive the executor.
    MemoryToolExecutor(std::shared_ptr<MemoryRetrievalService> retrieval, ObservationStore& observations,
                       MemoryStore& memory, const Clock& clock, ObservationHook addObservationHook = {},
                       TextProvider rulesProvider = {}, TextProvider interventionsProvider = {},
                       QObject* parent = nullptr);

    void setProviders(TextProvider rulesProvider, TextProvider interventionsProvider,
                      ObservationHook observationHook);
    void setVovDataProviders(TextProvider listSources, ListFilesProvider listFiles,
                             ReadFileProvider readFile);
    // Calls that start afterwards use `retrieval`.
    void swapRetrieval(std::shared_ptr<MemoryRetrievalService> retrieval);

    // One result per call, in call order; the fifth call of a batch and later ones are refused.
    QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) override;
    // One call, answered and logged like a batch's, without the per-batch limit.
    QCoro::Task<MemoryToolResult> execute(MemoryToolCall call);

    // The last `limit` log entries (all when fewer), oldest first.
    QList<MemoryToolLogEntry> recentLog(int limit) const;
    const QList<MemoryToolLogEntry>& log() const { return m_log; }
    // Every recorded call since launch, refused ones included.
    qint64 totalCalls() const { return m_totalCalls; }

private:
    using Handler = QCoro::Task<QString> (MemoryToolExecutor::*)(MemoryToolCall);

    // Runs one call and turns its text or its error into a result.
    QCoro::Task<MemoryToolResult> runWrapped(MemoryToolCall call);
    void record(const MemoryToolCall& call, const MemoryToolResult& result);

    // The dispatcher: the tool's text, or a thrown error.
    QCoro::Task<QString> run(MemoryToolCall call);
    QCoro::Task<QString> tableOfContents(MemoryToolCall call);
    QCoro::Task<QString> readSection(MemoryToolCall call);
    QCoro::Task<QString> searchReference(MemoryToolCall call);
    QCoro::Task<QString> searchObservations(MemoryToolCall call);
    QCoro::Task<QString> listPeriodSummaries(MemoryToolCall call);
    QCoro::Task<QString> expandPeriod(MemoryToolCall call);
    QCoro::Task<QString> dailySession(MemoryToolCall call);
    QCoro::Task<QString> activeContext(MemoryToolCall call);
    QCoro::Task<QString> activeGoals(MemoryToolCall call);
    QCoro::Task<QString> findNotes(MemoryToolCall call);
    QCoro::Task<QString> addObservation(MemoryToolCall call);
    QCoro::Task<QString> proposePattern(MemoryToolCall call);
    QCoro::Task<QString> rulesList(MemoryToolCall call);
    QCoro::Task<QString> interventionsRecent(MemoryToolCall call);
    QCoro::Task<QString> appsListSources(MemoryToolCall call);
    QCoro::Task<QString> appsListFiles(MemoryToolCall call);
    QCoro::Task<QString> appsReadFile(MemoryToolCall call);

    std::shared_ptr<MemoryRetrievalService> m_retrieval;
    ObservationStore& m_observations;
    MemoryStore& m_memory;
    const Clock& m_clock;
    ObservationHook m_addObservationHook;
    TextProvider m_rulesProvider;
    TextProvider m_interventionsProvider;
    TextProvider m_vovListSourcesProvider;
    ListFilesProvider m_vovListFilesProvider;
    ReadFileProvider m_vovReadFileProvider;
    QList<MemoryToolLogEntry> m_log; // oldest first
    qint64 m_totalCalls = 0;
};

} // namespace wobblefen
