#include "FakeModelServer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wobblefen::test {

namespace {

QJsonObject choiceWithDelta(const QJsonObject& delta) {
    return QJsonObject{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}}}}};
}

} // namespace

QByteArray SseTranscript::event(const QJsonObject& chunk) {
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QJsonObject SseTranscript::textChunk(const QString& delta) {
    return choiceWithDelta(QJsonObject{{QStringLiteral("content"), delta}});
}

QJsonObject SseTranscript::toolCallChunk(const QList<ToolCallFragment>& fragments) {
    QJsonArray calls;
    for (const ToolCallFragment& fragment : fragments) {
        QJsonObject call;
        if (fragment.index)
            call.insert(QStringLiteral("index"), *fragment.index);
        if (fragment.id) {
            call.insert(QStringLiteral("id"), *fragment.id);
            call.insert(QStringLiteral("type"), QStringLiteral("function"));
        }
        QJsonObject function;
        if (fragment.name)
            function.insert(QStringLiteral("name"), *fragment.name);
        if (fragment.arguments)
            function.insert(QStringLiteral("arguments"), *fragment.arguments);
        if (!function.isEmpty())
            call.insert(QStringLiteral("function"), function);
        if (fragment.thoughtSignature) {
            call.insert(
                QStringLiteral("extra_content"),
                QJsonObject{{QStringLiteral("google"), QJsonObject{{QStringLiteral("thought_signature"),
                                                                    *fragment.thoughtSignature}}}});
        }
        calls.append(call);
    }
    return choiceWithDelta(QJsonObject{{QStringLiteral("tool_calls"), calls}});
}

SseTranscript& SseTranscript::text(const QString& delta) {
    return chunk(textChunk(delta));
}

SseTranscript& SseTranscript::toolCalls(const QList<ToolCallFragment>& fragments) {
    return chunk(toolCallChunk(fragments));
}

SseTranscript& SseTranscript::usage(std::optional<qint64> promptTokens,
                                    std::optional<qint64> completionTokens) {
    QJsonObject usage;
    if (promptTokens)
        usage.insert(QStringLiteral("prompt_tokens"), *promptTokens);
    if (completionTokens)
        usage.insert(QStringLiteral("completion_tokens"), *completionTokens);
    return chunk(QJsonObject{{QStringLiteral("choices"), QJsonArray()}, {QStringLiteral("usage"), usage}});
}

SseTranscript& SseTranscript::done() {
    return raw("data: [DONE]\n\n");
}

SseTranscript& SseTranscript::chunk(const QJsonObject& chunk) {
    return raw(event(chunk));
}

SseTranscript& SseTranscript::chunkSplit(const QJsonObject& chunk, qsizetype splitAt, int pauseMs) {
    const QByteArray bytes = event(chunk);
    return raw(bytes.left(splitAt)).pause(pauseMs).raw(bytes.mid(splitAt));
}

SseTranscript& SseTranscript::raw(const QByteArray& bytes) {
    m_steps.last().bytes += bytes;
    return *this;
}

SseTranscript& SseTranscript::pause(int ms) {
    m_steps.append(ScriptedResponse::Step{QByteArray(), ms});
    return *this;
}

SseTranscript& SseTranscript::pauseUntil(std::function<bool()> condition) {
    m_steps.append(ScriptedResponse::Step{QByteArray(), 0, 1, std::move(condition)});
    return *this;
}

ScriptedResponse SseTranscript::response(ScriptedResponse::Framing framing) const {
    ScriptedResponse response;
    response.framing = framing;
    response.header("Content-Type", "text/event-stream");
    response.header("Cache-Control", "no-cache");
    response.steps = m_steps;
    return response;
}

void FakeModelServer::replyStream(const SseTranscript& transcript, ScriptedResponse::Framing framing) {
    m_http.enqueue(transcript.response(framing));
}

void FakeModelServer::replyStatus(int status, const QByteArray& body, const QByteArray& contentType) {
    m_http.enqueue(ScriptedResponse::withBody(status, body, contentType));
}

RecordedRequest FakeModelServer::lastRequest() const {
    const QList<RecordedRequest> all = m_http.requests();
    return all.isEmpty() ? RecordedRequest() : all.last();
}

QJsonObject FakeModelServer::lastBody() const {
    return lastRequest().json().toObject();
}

} // namespace wobblefen::test
