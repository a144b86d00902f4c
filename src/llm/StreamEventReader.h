#pragma once

#include "llm/LLMError.h"
#include "llm/LLMStreamEvent.h"
#include "llm/ToolCallAccumulator.h"

#include <QByteArrayView>

#include <functional>
#include <optional>

namespace wobblefen {

// Turns the lines of a successful streamed reply into events, handing each to the sink as it is
// read. Free of the network so that any byte stream can be fed through it.
class StreamEventReader {
public:
    using Sink = std::function<void(LLMStreamEvent)>;

    explicit StreamEventReader(Sink sink) : m_sink(std::move(sink)) {}

    enum class Next { more, done, failed };

    // `done` once "[DONE]" was read: nothing after it counts. `failed` once the server sent an
    // error inside the stream (then failure() holds it): the stream has ended with it, and the
    // tool calls assembled so far are not delivered.
    Next readLine(QByteArrayView line);

    // At the end of a whole reply: the tool calls, if any, then `finished` with what showed it whole
    // (a finish reason read here counts too).
    void finish(ReplyEnd end);

    const std::optional<LLMError>& failure() const { return m_failure; }

    // Whether a choice told why the model stopped: a stream that says so is whole even without
    // "[DONE]".
    bool sawFinishReason() const { return m_sawFinishReason; }

private:
    Sink m_sink;
    ToolCallAccumulator m_accumulator;
    std::optional<LLMError> m_failure;
    bool m_sawFinishReason = false;
};

} // namespace wobblefen
