#pragma once

#include "LoopbackHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace wobblefen::test {

// A scripted reply in the OpenAI-compatible streaming format: "data:" events separated by
// blank lines, written in network writes that pauses split apart.
class SseTranscript {
public:
    // One fragment of a tool call inside a chunk's "tool_calls" array; unset fields are left out.
    struct ToolCallFragment {
        std::optional<qint64> index = std::nullopt;
        std::optional<QString> id = std::nullopt;
        std::optional<QString> name = std::nullopt;
        std::optional<QString> arguments = std::nullopt;
        std::optional<QString> thoughtSignature = std::nullopt;
    };

    // A chunk with one choice whose delta carries this content.
    SseTranscript& text(const QString& delta);
    // A chunk with one choice whose delta carries these tool-call fragments.
    SseTranscript& toolCalls(const QList<ToolCallFragment>& fragments);
    // A chunk with "usage" (an unset count is left out) and no choices.
    SseTranscript& usage(std::optional<qint64> promptTokens, std::optional<qint64> completionTokens);
    // The closing "data: [DONE]".
    SseTranscript& done();
    // Any chunk as one event.
    SseTranscript& chunk(const QJsonObject& chunk);
    // The same event, its bytes split at `splitAt` into two writes `pauseMs` apart.
    SseTranscript& chunkSplit(const QJsonObject& chunk, qsizetype splitAt, int pauseMs = 40);
    // Bytes exactly as given (comments, other fields, broken lines).
    SseTranscript& raw(const QByteArray& bytes);
    // What follows goes out in a later network write, `ms` after what came before.
    SseTranscript& pause(int ms = 40);
    // What follows goes out in a later network write, once `condition` holds.
    SseTranscript& pauseUntil(std::function<bool()> condition);

    // The bytes of one event carrying `chunk`.
    static QByteArray event(const QJsonObject& chunk);
    static QJsonObject textChunk(const QString& delta);
    static QJsonObject toolCallChunk(const QList<ToolCallFragment>& fragments);

    QList<ScriptedResponse::Step> steps() const { return m_steps; }
    // A 200 response with content type "text/event-stream".
    ScriptedResponse response(ScriptedResponse::Framing framing = ScriptedResponse::Framing::chunked) const;

private:
    QList<ScriptedResponse::Step> m_steps{ScriptedResponse::Step{}};
};

// A model service on the loopback server: records each request and answers with what the test
// scripted, in order (a streamed transcript, or a status with a body).
class FakeModelServer {
public:
    LoopbackHttpServer& http() { return m_http; }
    // "http://127.0.0.1:<port>/v1", the base URL a configuration points at.
    QUrl baseURL() const { return m_http.url(QStringLiteral("/v1")); }

    void replyStream(const SseTranscript& transcript,
                     ScriptedResponse::Framing framing = ScriptedResponse::Framing::chunked);
    void replyStatus(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
    void reply(ScriptedResponse response) { m_http.enqueue(std::move(response)); }

    QList<RecordedRequest> requests() const { return m_http.requests(); }
    RecordedRequest lastRequest() const;
    // The last request's body as a JSON object.
    QJsonObject lastBody() const;

private:
    LoopbackHttpServer m_http;
};

} // namespace wobblefen::test
