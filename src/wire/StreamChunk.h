#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// One streamed chat-completions chunk, the payload of one "data:" line. Every field may be
// absent (JSON null reads as absent); a present field of the wrong type fails the whole chunk.
struct StreamChunk {
    struct Function {
        std::optional<QString> name;
        // A fragment of the arguments' JSON text.
        std::optional<QString> arguments;
    };
    struct ToolCallDelta {
        std::optional<qint64> index;
        std::optional<QString> id;
        std::optional<Function> function;
        // "extra_content" → "google" → "thought_signature".
        std::optional<QString> thoughtSignature;
    };
    struct Delta {
        // A string, or the text of an array's parts of type "text" joined in order.
        std::optional<QString> content;
        std::optional<QList<ToolCallDelta>> toolCalls;
    };
    struct Choice {
        std::optional<Delta> delta;
        // Why the model stopped ("stop", "length", "tool_calls", …), in the choice's last chunk.
        // Only a string counts; any other value reads as nothing and fails nothing.
        std::optional<QString> finishReason;
    };
    struct Usage {
        std::optional<qint64> promptTokens;
        std::optional<qint64> completionTokens;
    };

    // A top-level "error" object some servers send inside a successful stream.
    struct Error {
        QString message;
        // Its numeric "code", when it has one in the range of HTTP statuses.
        std::optional<int> code;
    };

    std::optional<QList<Choice>> choices;
    std::optional<Usage> usage;
    std::optional<Error> error;

    // Nothing when the payload is not valid UTF-8 JSON of this shape. A chunk carrying an error
    // object reads whatever else it holds: the error alone when the rest does not decode.
    static std::optional<StreamChunk> decode(QByteArrayView payload);
};

// The trimmed payload of a "data:" line (the five characters exactly at the start); nothing for
// every other line of an event stream (blank lines, comments, other fields).
std::optional<QByteArrayView> serverSentEventData(QByteArrayView line);

// Cuts a byte stream into lines. Lines are split on bytes, so a UTF-8 character that arrives in
// two network reads is decoded whole. Line ends are "\n" or "\r\n"; they are not returned. A line
// longer than the limit is never kept whole: its bytes are dropped as they come, up to its end, so a
// line without end holds no more than the limit.
class LineSplitter {
public:
    // Far past any real event of a model's stream.
    static constexpr qsizetype kDefaultMaxLineBytes = 4 * 1024 * 1024;

    explicit LineSplitter(qsizetype maxLineBytes = kDefaultMaxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    void append(QByteArrayView bytes);
    // The next complete line, or nothing until more bytes come.
    std::optional<QByteArray> nextLine();
    // At the end of the body: the unterminated last line, if any.
    std::optional<QByteArray> takeRest();
    // The bytes held of the line not yet ended.
    qsizetype pendingBytes() const { return m_tail; }
    // Lines that ran past the limit and were dropped.
    int droppedLines() const { return m_dropped; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    // Bytes after `m_start` known to hold no line end.
    qsizetype m_scanned = 0;
    // Bytes after the last line end in the buffer.
    qsizetype m_tail = 0;
    qsizetype m_maxLineBytes;
    // Inside a dropped line: bytes go until its end.
    bool m_dropping = false;
    int m_dropped = 0;
};

} // namespace wobblefen
