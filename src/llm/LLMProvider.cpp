#include "llm/LLMProvider.h"

#include "llm/NetworkError.h"

namespace wobblefen {

namespace {

QCoro::Task<QString> textOf(QCoro::Task<LLMCompletion> completion) {
    co_return (co_await std::move(completion)).text;
}

} // namespace

// Neither method is a coroutine itself: the provider may go away while the reply streams, so
// only the stream, which owns its state, is awaited.
QCoro::Task<QString> LLMProvider::complete(QList<LLMMessage> messages, qint64 maxTokens, double temperature,
                                           LLMResponseFormat responseFormat) {
    return textOf(completeWithUsage(std::move(messages), maxTokens, temperature, std::move(responseFormat)));
}

QCoro::Task<LLMCompletion> LLMProvider::completeWithUsage(QList<LLMMessage> messages, qint64 maxTokens,
                                                          double temperature,
                                                          LLMResponseFormat responseFormat) {
    return drain(streamChat(std::move(messages), maxTokens, temperature, std::move(responseFormat), {}));
}

QCoro::Task<LLMCompletion> LLMProvider::drain(EventStream<LLMStreamEvent> stream) {
    LLMCompletion completion;
    std::optional<ReplyEnd> end;
    while (std::optional<LLMStreamEvent> event = co_await stream.next()) {
        switch (event->kind) {
        case LLMStreamEvent::Kind::token:
            completion.text += event->text;
            break;
        case LLMStreamEvent::Kind::usage:
            completion.promptTokens = event->promptTokens;
            completion.completionTokens = event->completionTokens;
            break;
        case LLMStreamEvent::Kind::toolCalls:
            break;
        case LLMStreamEvent::Kind::finished:
            end = event->end;
            break;
        }
    }
    // A stream that ended without showing its reply whole was cut, whatever it delivered.
    if (!end || !end->isWhole())
        throw NetworkError::replyCut();
    completion.end = *end;
    co_return completion;
}

} // namespace wobblefen
