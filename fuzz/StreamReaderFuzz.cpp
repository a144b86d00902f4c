// Feeds an arbitrary response body to the streaming client's reader, cut into network reads at
// arbitrary points (the first four bytes of the input choose the cuts), the way the client reads a
// successful reply: lines through LineSplitter, each line through StreamEventReader, the
// unterminated rest at the end of the body. Aborts when the events break what the client promises
// its consumers, or when the cuts change what is read (also which lines a small line limit drops).
#include "llm/StreamChunk.h"
#include "llm/StreamEventReader.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Outcome {
    QList<LLMStreamEvent> events;
    bool failed = false;
    bool operator==(const Outcome&) const = default;
};

// Reads the body as the client does; `cuts` gives the size of each read (0: all at once).
Outcome read(const QByteArray& body, std::uint32_t cuts) {
    Outcome outcome;
    StreamEventReader reader([&outcome](LLMStreamEvent event) { outcome.events.append(std::move(event)); });
    LineSplitter lines;
    const auto end = [&](StreamEventReader::Next next) {
        if (next == StreamEventReader::Next::done)
            reader.finish();
        outcome.failed = next == StreamEventReader::Next::failed;
        if (outcome.failed)
            check(reader.failure().has_value());
        return outcome;
    };
    qsizetype at = 0;
    while (at < body.size()) {
        qsizetype size = body.size() - at;
        if (cuts != 0) {
            cuts = cuts * 1103515245u + 12345u;
            size = std::min<qsizetype>(size, 1 + (cuts >> 16) % 97);
        }
        lines.append(body.mid(at, size));
        at += size;
        while (std::optional<QByteArray> line = lines.nextLine()) {
            check(!line->contains('\n'));
            const StreamEventReader::Next next = reader.readLine(*line);
            if (next != StreamEventReader::Next::more)
                return end(next);
        }
    }
    if (const std::optional<QByteArray> rest = lines.takeRest()) {
        check(!rest->isEmpty() && !rest->contains('\n'));
        if (reader.readLine(*rest) == StreamEventReader::Next::failed)
            return end(StreamEventReader::Next::failed);
    }
    return end(StreamEventReader::Next::done);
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
            check(!sawCalls && !outcome.failed);
            sawCalls = true;
            check(!event.toolCalls.isEmpty());
            for (const LLMToolCall& call : event.toolCalls)
                check(!call.name.isEmpty());
            break;
        case LLMStreamEvent::Kind::usage:
            break;
        case LLMStreamEvent::Kind::finished:
            check(!outcome.failed && i == outcome.events.size() - 1);
            break;
        }
    }
    if (!outcome.failed)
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

    const Outcome whole = read(body, 0);
    checkEvents(whole);
    // Lines are split on bytes, so where the reads end changes nothing.
    check(read(body, cuts | 1u) == whole);
    // Lines past the limit are dropped however they arrive, and the others come through.
    check(limitedLines(body, 0) == limitedLines(body, cuts | 1u));
    return 0;
}
