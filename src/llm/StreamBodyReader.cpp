#include "llm/StreamBodyReader.h"

namespace wobblefen {

StreamBodyReader::Next StreamBodyReader::from(StreamEventReader::Next next) {
    switch (next) {
    case StreamEventReader::Next::more:
        return Next::more;
    case StreamEventReader::Next::done:
        return Next::done;
    case StreamEventReader::Next::failed:
        return Next::failed;
    }
    return Next::failed;
}

StreamBodyReader::Next StreamBodyReader::append(QByteArrayView bytes) {
    int dropped = m_lines.droppedLines();
    m_lines.append(bytes);
    // A line dropped while appending is the unended one, after every whole line now held.
    const bool tailDropped = m_lines.droppedLines() > dropped;
    dropped = m_lines.droppedLines();
    for (;;) {
        const std::optional<QByteArray> line = m_lines.nextLine();
        // A line that came whole past the limit lies before the one returned with it.
        if (m_lines.droppedLines() > dropped)
            return Next::overlong;
        if (!line)
            break;
        if (const Next next = from(m_events.readLine(*line)); next != Next::more)
            return next;
    }
    return tailDropped ? Next::overlong : Next::more;
}

StreamBodyReader::Next StreamBodyReader::end() {
    const int dropped = m_lines.droppedLines();
    const std::optional<QByteArray> rest = m_lines.takeRest();
    if (m_lines.droppedLines() > dropped)
        return Next::overlong;
    return rest ? from(m_events.readLine(*rest)) : Next::more;
}

} // namespace wobblefen
