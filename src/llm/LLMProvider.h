#pragma once

#include "core/Async.h"
#include "llm/LLMCompletion.h"
#include "llm/LLMConfiguration.h"
#include "llm/LLMMessage.h"
#include "llm/LLMResponseFormat.h"
#include "llm/LLMStreamEvent.h"
#include "llm/LLMToolDefinition.h"

#include <QCoroTask>
#include <QList>

namespace wobblefen {

// The one way the app talks to a language model: a configuration and one streaming call.
class LLMProvider {
public:
    virtual ~LLMProvider() = default;

    virtual LLMConfiguration configuration() const = 0;

    // Starts the request at once and returns its events: tokens, at most one list of tool calls,
    // usage reports, then `finished` saying what showed the reply whole — or an end with an error (LLMError,
    // NetworkError, EncodeError) and nothing after it. Cancelling the stream cancels the request. Several
    // calls may run at once; they share nothing. An empty `tools` offers none.
    virtual EventStream<LLMStreamEvent> streamChat(QList<LLMMessage> messages, qint64 maxTokens,
                                                   double temperature, LLMResponseFormat responseFormat,
                                                   QList<LLMToolDefinition> tools = {}) = 0;

    // The reply text of a call without tools; the stream's error is thrown as it came.
    QCoro::Task<QString> complete(QList<LLMMessage> messages, qint64 maxTokens, double temperature,
                                  LLMResponseFormat responseFormat);
    // The reply text with the last reported token counts (0 and 0 without a report).
    QCoro::Task<LLMCompletion> completeWithUsage(QList<LLMMessage> messages, qint64 maxTokens,
                                                 double temperature, LLMResponseFormat responseFormat);

    // Reads a stream to its end into a completion; tool calls are ignored. A stream that ends without a
    // `finished` showing the reply whole throws NetworkError::replyCut(): its text is not the reply.
    static QCoro::Task<LLMCompletion> drain(EventStream<LLMStreamEvent> stream);
};

} // namespace wobblefen
