#pragma once

#include "llm/MemoryToolExecuting.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace wobblefen::test {

// A memory tool executor that keeps the executor's contract (the first 4 calls of a list run,
// results cut to 4,000 characters, later calls refused) and answers each run call with a scripted
// text, or "<name> result" by default. Records every list it was given.
class FakeMemoryToolExecutor final : public MemoryToolExecuting {
public:
    static constexpr int kMaxCalls = 4;
    static constexpr int kMaxResultCharacters = 4000;

    // The answer to calls of one tool; a text beginning "error: " counts as a failed call.
    void answer(const QString& name, QString text) { m_answers[name] = std::move(text); }

    QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) override {
        m_batches << calls;
        QList<MemoryToolResult> results;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const MemoryToolCall& call = calls[i];
            if (i >= kMaxCalls) {
                results << MemoryToolResult{call.name, false,
                                            QStringLiteral("refused: max 4 tool calls per request")};
                continue;
            }
            m_run << call;
            const QString text = m_answers.value(call.name, call.name + QStringLiteral(" result"));
            if (text.startsWith(QLatin1String("error: ")))
                results << MemoryToolResult{call.name, false, text};
            else
                results << MemoryToolResult{call.name, true, text.left(kMaxResultCharacters)};
        }
        co_return results;
    }

    // Every list passed to executeAll, in order.
    const QList<QList<MemoryToolCall>>& batches() const { return m_batches; }
    // The calls that ran (not refused), in order.
    const QList<MemoryToolCall>& run() const { return m_run; }

private:
    QMap<QString, QString> m_answers;
    QList<QList<MemoryToolCall>> m_batches;
    QList<MemoryToolCall> m_run;
};

} // namespace wobblefen::test
