#include "librarian/MemoryToolExecutor.h"

#include "core/Error.h"
#include "core/Text.h"

#include <QPointer>
#include <QStringList>

namespace wobblefen {

namespace {

const QString kUnavailable = QStringLiteral("error: memory tools unavailable");

QCoro::Task<QString> fixedText(QString text) {
    co_return text;
}

QCoro::Task<void> ignoreObservation(DatedObservation) {
    co_return;
}

MemoryToolExecutor::TextProvider placeholder(const char* text) {
    return [text = QString::fromLatin1(text)] { return fixedText(text); };
}

MemoryToolExecutor::ObservationHook orNothing(MemoryToolExecutor::ObservationHook hook) {
    if (hook)
        return hook;
    return [](DatedObservation observation) { return ignoreObservation(std::move(observation)); };
}

MemoryToolExecutor::TextProvider orPlaceholder(MemoryToolExecutor::TextProvider provider, const char* text) {
    return provider ? std::move(provider) : placeholder(text);
}

// The app-data tools answer this until their operations are installed.
const char* const kAppDataUnavailable = "(app data tools unavailable)";

MemoryToolExecutor::ListFilesProvider orPlaceholder(MemoryToolExecutor::ListFilesProvider provider) {
    if (provider)
        return provider;
    return
        [](QString, std::optional<QString>) { return fixedText(QString::fromLatin1(kAppDataUnavailable)); };
}

MemoryToolExecutor::ReadFileProvider orPlaceholder(MemoryToolExecutor::ReadFileProvider provider) {
    if (provider)
        return provider;
    return [](QString, QString, std::optional<int>) {
        return fixedText(QString::fromLatin1(kAppDataUnavailable));
    };
}

QString argsSummary(const JSONValue::Object& args) {
    QStringList pairs; // the map keeps its keys in ascending order
    for (const auto& [key, value] : args)
        pairs << key + u'=' + value.displayString();
    return pairs.join(QStringLiteral(", "));
}

} // namespace

MemoryToolExecutor::MemoryToolExecutor(std::shared_ptr<MemoryRetrievalService> retrieval,
                                       ObservationStore& observations, MemoryStore& memory,
                                       const Clock& clock, ObservationHook addObservationHook,
                                       TextProvider rulesProvider, TextProvider interventionsProvider,
                                       QObject* parent)
    : QObject(parent), m_retrieval(std::move(retrieval)), m_observations(observations), m_memory(memory),
      m_clock(clock), m_addObservationHook(orNothing(std::move(addObservationHook))),
      m_rulesProvider(orPlaceholder(std::move(rulesProvider), "(rules unavailable)")),
      m_interventionsProvider(orPlaceholder(std::move(interventionsProvider), "(interventions unavailable)")),
      m_vovListSourcesProvider(placeholder(kAppDataUnavailable)),
      m_vovListFilesProvider(orPlaceholder(ListFilesProvider())),
      m_vovReadFileProvider(orPlaceholder(ReadFileProvider())) {}

void MemoryToolExecutor::setProviders(TextProvider rulesProvider, TextProvider interventionsProvider,
                                      ObservationHook observationHook) {
    m_rulesProvider = orPlaceholder(std::move(rulesProvider), "(rules unavailable)");
    m_interventionsProvider = orPlaceholder(std::move(interventionsProvider), "(interventions unavailable)");
    m_addObservationHook = orNothing(std::move(observationHook));
}

void MemoryToolExecutor::setVovDataProviders(TextProvider listSources, ListFilesProvider listFiles,
                                             ReadFileProvider readFile) {
    m_vovListSourcesProvider = orPlaceholder(std::move(listSources), kAppDataUnavailable);
    m_vovListFilesProvider = orPlaceholder(std::move(listFiles));
    m_vovReadFileProvider = orPlaceholder(std::move(readFile));
}

void MemoryToolExecutor::swapRetrieval(std::shared_ptr<MemoryRetrievalService> retrieval) {
    m_retrieval = std::move(retrieval);
}

QCoro::Task<QList<MemoryToolResult>> MemoryToolExecutor::executeAll(QList<MemoryToolCall> calls) {
    QPointer<MemoryToolExecutor> self(this);
    QList<MemoryToolResult> results;
    results.reserve(calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const MemoryToolCall& call = calls[i];
        MemoryToolResult result;
        if (i < kMaxCallsPerRequest) {
            result = co_await runWrapped(call);
            if (!self) {
                // The owner went while the call ran: nothing more can be answered or logged.
                for (qsizetype k = i; k < calls.size(); ++k)
                    results << MemoryToolResult{calls[k].name, false, kUnavailable};
                co_return results;
            }
        } else {
            result = MemoryToolResult{
                call.name, false,
                QStringLiteral("refused: max %1 tool calls per request").arg(kMaxCallsPerRequest)};
        }
        record(call, result);
        results << std::move(result);
    }
    co_return results;
}

QCoro::Task<MemoryToolResult> MemoryToolExecutor::execute(MemoryToolCall call) {
    QPointer<MemoryToolExecutor> self(this);
    MemoryToolResult result = co_await runWrapped(call);
    if (!self)
        co_return MemoryToolResult{call.name, false, kUnavailable};
    record(call, result);
    co_return result;
}

QCoro::Task<MemoryToolResult> MemoryToolExecutor::runWrapped(MemoryToolCall call) {
    std::exception_ptr failure;
    try {
        const QString text = co_await run(call);
        co_return MemoryToolResult{call.name, true, Text::graphemePrefix(text, kMaxResultCharacters)};
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors go back whole: they are short, and a cut one would hide what went wrong.
    co_return MemoryToolResult{call.name, false, QStringLiteral("error: ") + describeException(failure)};
}

void MemoryToolExecutor::record(const MemoryToolCall& call, const MemoryToolResult& result) {
    ++m_totalCalls;
    m_log << MemoryToolLogEntry{call.name, argsSummary(call.args), result.ok,
                                Text::graphemeCount(result.text), m_clock.now()};
    if (m_log.size() > kMaxLogEntries)
        m_log.remove(0, m_log.size() - kMaxLogEntries);
}

QList<MemoryToolLogEntry> MemoryToolExecutor::recentLog(int limit) const {
    if (limit <= 0)
        return {};
    return m_log.mid(qMax<qsizetype>(0, m_log.size() - limit));
}

} // namespace wobblefen
