// Feeds an arbitrary response body to the streaming client's reader, cut into network reads at
// arbitrary points (the first four bytes of the input choose the cuts), the way the client reads a
// successful reply: StreamBodyReader, its lines through LineSplitter and StreamEventReader, the
// unterminated rest at the end of the body. Aborts when the events break what the client promises
// its consumers, when the cuts change what is read, or when a line past a small limit is not the
// end of the reading (or one within it is), checked against the body split whole.
#include "llm/StreamBodyReader.h"
#include "llm/StreamEventReader.h"
#include "wire/StreamChunk.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

using Next = StreamBodyReader::Next;

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Outcome {
    QList<LLMStreamEvent> events;
    Next end = Next::more;
    bool operator==(const Outcome&) const = default;
    bool failed() const { return end == Next::failed || end == Next::overlong; }
};

// Reads the body as the client does; `cuts` gives the size of each read (0: all at once).
Outcome read(const QByteArray& body, std::uint32_t cuts, qsizetype limit) {
    Outcome outcome;
    StreamBodyReader reader([&outcome](LLMStreamEvent event) { outcome.events.append(std::move(event)); },
                            limit);
    qsizetype at = 0;
    while (outcome.end == Next::more && at < body.size()) {
        qsizetype size = body.size() - at;
        if (cuts != 0) {
            cuts = cuts * 1103515245u + 12345u;
            size = std::min<qsizetype>(size, 1 + (cuts >> 16) % 97);
        }
        outcome.end = reader.append(QByteArrayView(body).sliced(at, size));
        at += size;
    }
    if (outcome.end == Next::more)
        outcome.end = reader.end();
    if (outcome.end == Next::failed)
        check(reader.events().failure().has_value());
    if (!outcome.failed())
        reader.events().finish(ReplyEnd{.done = outcome.end == Next::done});
    return outcome;
}

// The same body split into lines whole, without the client's splitter.
Outcome reference(const QByteArray& body, qsizetype limit) {
    Outcome outcome;
    StreamEventReader reader([&outcome](LLMStreamEvent event) { outcome.events.append(std::move(event)); });
    const QList<QByteArray> lines = body.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > limit) {
            outcome.end = Next::overlong;
            return outcome;
        }
        const StreamEventReader::Next next = reader.readLine(line);
        if (next != StreamEventReader::Next::more) {
            outcome.end = next == StreamEventReader::Next::done ? Next::done : Next::failed;
            break;
        }
    }
    if (!outcome.failed())
        reader.finish(ReplyEnd{.done = outcome.end == Next::done});
    return outcome;
}

// Tokens, at most one list of complete tool calls after the last token, usage anywhere, then one
// `finished` last, unless the stream failed: then no tool calls and no `finished`.
void checkEvents(const Outcome& outcome) {
    bool sawCalls = false;
    for (qsizetype i = 0; i < outcome.events.size(); ++i) {
        const LLMStreamEvent& event = outcome.events.at(i);
        switch (event.kind) {
        case LLMStreamEvent::Kind::token:
            check(!event.text.isEmpty());
            check(!sawCalls);
            break;
        case LLMStreamEvent::Kind::toolCalls:
            check(!sawCalls && !outcome.failed());
            sawCalls = true;
            check(!event.toolCalls.isEmpty());
            for (const LLMToolCall& call : event.toolCalls)
                check(!call.name.isEmpty());
            break;
        case LLMStreamEvent::Kind::usage:
            break;
        case LLMStreamEvent::Kind::finished:
            check(!outcome.failed() && i == outcome.events.size() - 1);
            break;
        }
    }
    if (!outcome.failed())
        check(!outcome.events.isEmpty() && outcome.events.back().kind == LLMStreamEvent::Kind::finished);
}

// The lines a splitter with a small limit gives, and how many it dropped, reading in `cuts`.
std::pair<QList<QByteArray>, int> limitedLines(const QByteArray& body, std::uint32_t cuts) {
    LineSplitter lines(32);
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < body.size()) {
        qsizetype size = body.size() - at;
        if (cuts != 0) {
            cuts = cuts * 1103515245u + 12345u;
            size = std::min<qsizetype>(size, 1 + (cuts >> 16) % 97);
        }
        lines.append(body.mid(at, size));
        at += size;
        check(lines.pendingBytes() <= 33);
        while (std::optional<QByteArray> line = lines.nextLine()) {
            check(line->size() <= 32);
            out.append(*line);
        }
    }
    if (const std::optional<QByteArray> rest = lines.takeRest())
        out.append(*rest);
    return {out, lines.droppedLines()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::uint32_t cuts = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                               std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
    const QByteArray body(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));

    const Outcome whole = read(body, 0, LineSplitter::kDefaultMaxLineBytes);
    checkEvents(whole);
    // Lines are split on bytes, so where the reads end changes nothing.
    check(read(body, cuts | 1u, LineSplitter::kDefaultMaxLineBytes) == whole);
    // With a small limit, a line past it ends the reading, however the reads fall.
    const Outcome limited = reference(body, 32);
    checkEvents(limited);
    check(read(body, 0, 32) == limited);
    check(read(body, cuts | 1u, 32) == limited);
    // Lines past the limit are dropped however they arrive, and the others come through.
    check(limitedLines(body, 0) == limitedLines(body, cuts | 1u));
    return 0;
}
