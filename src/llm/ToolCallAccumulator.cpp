#include "llm/ToolCallAccumulator.h"

#include <algorithm>

namespace wobblefen {

void ToolCallAccumulator::add(const StreamChunk::ToolCallDelta& delta, qint64 fallbackIndex) {
    const qint64 index = delta.index.value_or(fallbackIndex);
    auto [found, inserted] = m_partials.try_emplace(index);
    if (inserted)
        m_order.push_back(index);
    Partial& partial = found->second;
    if (delta.id && !delta.id->isEmpty())
        partial.id = *delta.id;
    if (delta.function) {
        if (delta.function->name && !delta.function->name->isEmpty())
            partial.name = *delta.function->name;
        if (delta.function->arguments)
            partial.arguments += *delta.function->arguments;
    }
    // The first signature seen for a call is the one the service expects back.
    if (delta.thoughtSignature && !delta.thoughtSignature->isEmpty() && !partial.thoughtSignature)
        partial.thoughtSignature = *delta.thoughtSignature;
}

QList<LLMToolCall> ToolCallAccumulator::complete() const {
    std::vector<qint64> indices = m_order;
    std::sort(indices.begin(), indices.end());
    QList<LLMToolCall> calls;
    for (const qint64 index : indices) {
        const Partial& partial = m_partials.at(index);
        if (partial.name.isEmpty())
            continue;
        const QString id = partial.id.isEmpty() ? QStringLiteral("call_%1").arg(index) : partial.id;
        calls << LLMToolCall(id, partial.name, partial.arguments, std::nullopt, partial.thoughtSignature);
    }
    return calls;
}

} // namespace wobblefen
