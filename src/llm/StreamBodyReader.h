#pragma once

#include "llm/StreamEventReader.h"
#include "wire/StreamChunk.h"

#include <QByteArrayView>

namespace wobblefen {

// Reads the body of a successful streamed reply as its bytes arrive: cuts it into lines and hands
// each to a StreamEventReader. A line past the limit ends the reading wherever it lies and however
// its bytes came (whole in one read, in many pieces, as the unended last line), unless "[DONE]"
// came before it.
class StreamBodyReader {
public:
    enum class Next { more, done, failed, overlong };

    explicit StreamBodyReader(StreamEventReader::Sink sink,
                              qsizetype maxLineBytes = LineSplitter::kDefaultMaxLineBytes)
        : m_lines(maxLineBytes), m_events(std::move(sink)) {}

    // Reads every line the bytes complete.
    Next append(QByteArrayView bytes);
    // At the end of the body: reads its unended last line. `more` means the body said nothing of
    // its end, neither "[DONE]" nor an error.
    Next end();

    StreamEventReader& events() { return m_events; }

private:
    Next from(StreamEventReader::Next next);

    LineSplitter m_lines;
    StreamEventReader m_events;
};

} // namespace wobblefen
