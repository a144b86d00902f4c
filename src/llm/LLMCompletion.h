#pragma once

#include "llm/LLMStreamEvent.h"

#include <QString>

namespace wobblefen {

// The drained result of a model call: the whole reply and the last reported token counts.
struct LLMCompletion {
    QString text;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    // What showed the reply whole.
    ReplyEnd end;

    bool operator==(const LLMCompletion&) const = default;
};

} // namespace wobblefen
