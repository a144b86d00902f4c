#pragma once

#include "llm/LLMToolCall.h"

#include <QList>
#include <QString>

namespace wobblefen {

// What showed that a streamed reply came whole. A reply is whole only with at least one of them; one
// whose connection ended without any was cut, however its transfer seemed to end.
struct ReplyEnd {
    // A choice said why the model stopped ("finish_reason").
    bool finishReason = false;
    // The "[DONE]" line came.
    bool done = false;
    // The body had a Content-Length and every byte of it came.
    bool fullLength = false;

    bool isWhole() const { return finishReason || done || fullLength; }
    // The ones that held, as the log names them ("a finish reason, [DONE]"); "nothing" for none.
    QString describe() const;

    bool operator==(const ReplyEnd&) const = default;
};

// One event of a streamed reply: tokens in arrival order, at most one list of every tool call
// after the last token, usage reports (each one covers the whole call), then `finished`, which
// says what showed the reply whole.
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
    // finished
    ReplyEnd end;

    static LLMStreamEvent token(QString text) { return {Kind::token, std::move(text), {}, 0, 0, {}}; }
    static LLMStreamEvent calls(QList<LLMToolCall> calls) {
        return {Kind::toolCalls, {}, std::move(calls), 0, 0, {}};
    }
    static LLMStreamEvent usage(qint64 prompt, qint64 completion) {
        return {Kind::usage, {}, {}, prompt, completion, {}};
    }
    static LLMStreamEvent finished(ReplyEnd end) { return {Kind::finished, {}, {}, 0, 0, end}; }

    bool operator==(const LLMStreamEvent&) const = default;
};

} // namespace wobblefen
