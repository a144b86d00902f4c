#pragma once

#include "llm/LLMToolCall.h"
#include "wire/StreamChunk.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace wobblefen {

// Assembles the tool calls of one streamed reply from their fragments.
class ToolCallAccumulator {
public:
    struct Partial {
        QString id;
        QString name;
        QString arguments; // the fragments joined
        std::optional<QString> thoughtSignature;
    };

    // Takes one delta; `fallbackIndex` (its position in the chunk's array) keys a delta that
    // carries no index of its own.
    void add(const StreamChunk::ToolCallDelta& delta, qint64 fallbackIndex);
    // The calls by ascending index; a call that never got a name is dropped.
    QList<LLMToolCall> complete() const;

    bool isEmpty() const { return m_partials.empty(); }

private:
    std::map<qint64, Partial> m_partials;
    std::vector<qint64> m_order; // each index once, as first seen
};

} // namespace wobblefen
