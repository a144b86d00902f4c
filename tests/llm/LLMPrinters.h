#pragma once

#include "llm/LLMStreamEvent.h"

#include <QString>

#include <ostream>

// Readable failure output for the model values.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen {

inline void PrintTo(const LLMToolCall& call, std::ostream* out) {
    *out << "call(" << call.id.toStdString() << ", " << call.name.toStdString() << ", "
         << call.argumentsJSON.toStdString()
         << ", sig=" << call.thoughtSignature.value_or(QStringLiteral("-")).toStdString() << ")";
}

inline void PrintTo(const LLMStreamEvent& event, std::ostream* out) {
    switch (event.kind) {
    case LLMStreamEvent::Kind::token:
        *out << "token(" << event.text.toStdString() << ")";
        return;
    case LLMStreamEvent::Kind::toolCalls:
        *out << "toolCalls[";
        for (const LLMToolCall& call : event.toolCalls) {
            PrintTo(call, out);
            *out << ' ';
        }
        *out << "]";
        return;
    case LLMStreamEvent::Kind::usage:
        *out << "usage(" << event.promptTokens << ", " << event.completionTokens << ")";
        return;
    case LLMStreamEvent::Kind::finished:
        *out << "finished(" << event.end.describe().toStdString() << ")";
        return;
    }
}

} // namespace wobblefen
