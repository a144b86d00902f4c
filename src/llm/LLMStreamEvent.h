#pragma once

#include "llm/LLMToolCall.h"

#include <QList>
#include <QString>

namespace wobblefen {

// One event of a streamed reply: tokens in arrival order, at most one list of every tool call
// after the last token, usage reports (each one covers the whole call), then `finished`.
struct LLMStreamEvent {
    enum class Kind { token, toolCalls, usage, finished };

    Kind kind = Kind::finished;
    // token: the next piece of the reply, never empty.
    QString text;
    // toolCalls: every call of the reply, complete, by ascending call index.
    QList<LLMToolCall> toolCalls;
    // usage
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;

    static LLMStreamEvent token(QString text) { return {Kind::token, std::move(text), {}, 0, 0}; }
    static LLMStreamEvent calls(QList<LLMToolCall> calls) {
        return {Kind::toolCalls, {}, std::move(calls), 0, 0};
    }
    static LLMStreamEvent usage(qint64 prompt, qint64 completion) {
        return {Kind::usage, {}, {}, prompt, completion};
    }
    static LLMStreamEvent finished() { return {}; }

    bool operator==(const LLMStreamEvent&) const = default;
};

} // namespace wobblefen
