#include "llm/StreamEventReader.h"

#include "wire/StreamChunk.h"

namespace wobblefen {

StreamEventReader::Next StreamEventReader::readLine(QByteArrayView line) {
    const std::optional<QByteArrayView> payload = serverSentEventData(line);
    if (!payload)
        return Next::more;
    if (*payload == "[DONE]")
        return Next::done;
    const std::optional<StreamChunk> chunk = StreamChunk::decode(*payload);
    if (!chunk)
        return Next::more;
    if (chunk->usage &&
        (chunk->usage->promptTokens.has_value() || chunk->usage->completionTokens.has_value())) {
        m_sink(LLMStreamEvent::usage(chunk->usage->promptTokens.value_or(0),
                                     chunk->usage->completionTokens.value_or(0)));
    }
    // A status of 200 does not make a reply that ends in an error a success: it fails as a
    // failed status would.
    if (chunk->error) {
        m_failure = LLMError::http(chunk->error->code.value_or(0), chunk->error->message);
        return Next::failed;
    }
    for (const StreamChunk::Choice& choice : chunk->choices.value_or(QList<StreamChunk::Choice>())) {
        if (choice.finishReason && !choice.finishReason->isEmpty())
            m_sawFinishReason = true;
        if (!choice.delta)
            continue;
        if (choice.delta->content && !choice.delta->content->isEmpty())
            m_sink(LLMStreamEvent::token(*choice.delta->content));
        const auto& calls = choice.delta->toolCalls;
        if (!calls)
            continue;
        for (qsizetype position = 0; position < calls->size(); ++position)
            m_accumulator.add(calls->at(position), position);
    }
    return Next::more;
}

void StreamEventReader::finish(ReplyEnd end) {
    end.finishReason = end.finishReason || m_sawFinishReason;
    QList<LLMToolCall> calls = m_accumulator.complete();
    if (!calls.isEmpty())
        m_sink(LLMStreamEvent::calls(std::move(calls)));
    m_sink(LLMStreamEvent::finished(end));
}

} // namespace wobblefen
