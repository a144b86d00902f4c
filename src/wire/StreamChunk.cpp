#include "wire/StreamChunk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace wobblefen {

namespace {

struct Undecodable {};

// Absent and null read as nothing; anything but the expected type fails the chunk.
QJsonValue member(const QJsonObject& object, QLatin1StringView key) {
    const auto found = object.constFind(key);
    return found == object.constEnd() ? QJsonValue(QJsonValue::Null) : *found;
}

std::optional<QString> optString(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = member(object, key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Undecodable();
    return value.toString();
}

std::optional<qint64> optInteger(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = member(object, key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw Undecodable();
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 9.0e15)
        throw Undecodable();
    return qint64(number);
}

std::optional<QJsonObject> optObject(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = member(object, key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw Undecodable();
    return value.toObject();
}

std::optional<QJsonArray> optArray(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = member(object, key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw Undecodable();
    return value.toArray();
}

QJsonObject element(const QJsonValue& value) {
    if (!value.isObject())
        throw Undecodable();
    return value.toObject();
}

StreamChunk::ToolCallDelta decodeToolCall(const QJsonObject& object) {
    StreamChunk::ToolCallDelta delta;
    delta.index = optInteger(object, QLatin1StringView("index"));
    delta.id = optString(object, QLatin1StringView("id"));
    if (const auto function = optObject(object, QLatin1StringView("function"))) {
        delta.function = StreamChunk::Function{optString(*function, QLatin1StringView("name")),
                                               optString(*function, QLatin1StringView("arguments"))};
    }
    if (const auto extra = optObject(object, QLatin1StringView("extra_content"))) {
        if (const auto google = optObject(*extra, QLatin1StringView("google")))
            delta.thoughtSignature = optString(*google, QLatin1StringView("thought_signature"));
    }
    return delta;
}

// "content" as a string, or as an array of parts of which only those of type "text" carry reply
// text (others, such as "thinking", are skipped).
std::optional<QString> decodeContent(const QJsonObject& delta) {
    const QJsonValue value = member(delta, QLatin1StringView("content"));
    if (!value.isArray())
        return optString(delta, QLatin1StringView("content"));
    QString text;
    for (const QJsonValue& part : value.toArray()) {
        const QJsonObject object = element(part);
        if (object.value(QLatin1StringView("type")) != QLatin1StringView("text"))
            continue;
        text += optString(object, QLatin1StringView("text")).value_or(QString());
    }
    return text;
}

std::optional<StreamChunk::Error> decodeError(const QJsonObject& chunk) {
    const QJsonValue value = member(chunk, QLatin1StringView("error"));
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    StreamChunk::Error error;
    const QJsonValue message = object.value(QLatin1StringView("message"));
    // Without a usable message the object itself is the best account of what went wrong.
    error.message = message.isString() && !message.toString().isEmpty()
                        ? message.toString()
                        : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    const QJsonValue code = object.value(QLatin1StringView("code"));
    // Only a code in the range of HTTP statuses can stand for one.
    if (code.isDouble() && std::trunc(code.toDouble()) == code.toDouble() && code.toDouble() >= 100 &&
        code.toDouble() <= 599)
        error.code = int(code.toDouble());
    return error;
}

StreamChunk::Choice decodeChoice(const QJsonObject& object) {
    StreamChunk::Choice choice;
    if (const auto delta = optObject(object, QLatin1StringView("delta"))) {
        StreamChunk::Delta decoded;
        decoded.content = decodeContent(*delta);
        if (const auto calls = optArray(*delta, QLatin1StringView("tool_calls"))) {
            QList<StreamChunk::ToolCallDelta> list;
            list.reserve(calls->size());
            for (const QJsonValue& call : *calls)
                list << decodeToolCall(element(call));
            decoded.toolCalls = std::move(list);
        }
        choice.delta = std::move(decoded);
    }
    if (const QJsonValue reason = object.value(QLatin1StringView("finish_reason")); reason.isString())
        choice.finishReason = reason.toString();
    return choice;
}

} // namespace

std::optional<StreamChunk> StreamChunk::decode(QByteArrayView payload) {
    QJsonParseError error;
    // The parser rejects malformed UTF-8 as well as malformed JSON.
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<Error> inBandError = decodeError(object);
    try {
        StreamChunk chunk;
        chunk.error = inBandError;
        if (const auto choices = optArray(object, QLatin1StringView("choices"))) {
            QList<Choice> list;
            list.reserve(choices->size());
            for (const QJsonValue& choice : *choices)
                list << decodeChoice(element(choice));
            chunk.choices = std::move(list);
        }
        if (const auto usage = optObject(object, QLatin1StringView("usage"))) {
            chunk.usage = Usage{optInteger(*usage, QLatin1StringView("prompt_tokens")),
                                optInteger(*usage, QLatin1StringView("completion_tokens"))};
        }
        return chunk;
    } catch (const Undecodable&) {
        if (inBandError)
            return StreamChunk{std::nullopt, std::nullopt, inBandError};
        return std::nullopt;
    }
}

std::optional<QByteArrayView> serverSentEventData(QByteArrayView line) {
    if (!line.startsWith("data:"))
        return std::nullopt;
    QByteArrayView payload = line.sliced(5);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!payload.isEmpty() && blank(payload.front()))
        payload = payload.sliced(1);
    while (!payload.isEmpty() && blank(payload.back()))
        payload.chop(1);
    return payload;
}

void LineSplitter::append(QByteArrayView bytes) {
    if (m_dropping) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0)
            return;
        m_dropping = false;
        bytes = bytes.sliced(end + 1);
    }
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    const qsizetype lastEnd = bytes.lastIndexOf('\n');
    const qsizetype tail = lastEnd < 0 ? m_tail + bytes.size() : bytes.size() - lastEnd - 1;
    // One byte more may be the "\r" of a line end still to come.
    if (tail > m_maxLineBytes + 1) {
        // What came of the line goes, and the rest of this piece is never copied.
        if (lastEnd < 0)
            m_buffer.chop(m_tail);
        else
            m_buffer.append(bytes.first(lastEnd + 1));
        m_scanned = qMin(m_scanned, m_buffer.size() - m_start);
        m_tail = 0;
        m_dropping = true;
        ++m_dropped;
        return;
    }
    m_buffer.append(bytes);
    m_tail = tail;
}

std::optional<QByteArray> LineSplitter::nextLine() {
    for (;;) {
        // Each byte is looked at once, however many pieces a long line comes in.
        const qsizetype end = m_buffer.indexOf('\n', m_start + m_scanned);
        if (end < 0) {
            m_scanned = m_buffer.size() - m_start;
            return std::nullopt;
        }
        qsizetype length = end - m_start;
        if (length > 0 && m_buffer.at(end - 1) == '\r')
            --length;
        const qsizetype start = m_start;
        m_start = end + 1;
        m_scanned = 0;
        // One that came whole in a single piece.
        if (length > m_maxLineBytes) {
            ++m_dropped;
            continue;
        }
        return m_buffer.mid(start, length);
    }
}

std::optional<QByteArray> LineSplitter::takeRest() {
    QByteArray rest = m_buffer.mid(m_start);
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
    m_tail = 0;
    if (rest.endsWith('\r'))
        rest.chop(1);
    if (rest.size() > m_maxLineBytes)
        ++m_dropped;
    if (rest.isEmpty() || rest.size() > m_maxLineBytes)
        return std::nullopt;
    return rest;
}

} // namespace wobblefen
