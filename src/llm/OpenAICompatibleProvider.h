#pragma once

#include "llm/LLMError.h"
#include "llm/LLMProvider.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen {

// The app's language-model client for OpenAI-compatible chat completions, streamed as
// server-sent events; serves direct lanes (API key) and managed lanes (lane header and session
// token) alike. Requests run on the given network manager: its owner aborts the manager's
// replies before it deletes it, and gives each trust setting a manager of its own (a shared one
// reuses TLS connections across them). The manager is for model requests alone: after a request the
// service closed unanswered, its connections are dropped once none of its requests is in flight.
// A request's body is made and encoded off the calling thread (a chat of long texts takes longer
// than a frame); a number in it that is not finite fails the stream with an EncodeError.
class OpenAICompatibleProvider final : public LLMProvider {
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds(120);

    OpenAICompatibleProvider(LLMConfiguration configuration, QNetworkAccessManager* network,
                             std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout);

    LLMConfiguration configuration() const override { return m_configuration; }

    EventStream<LLMStreamEvent> streamChat(QList<LLMMessage> messages, qint64 maxTokens, double temperature,
                                           LLMResponseFormat responseFormat,
                                           QList<LLMToolDefinition> tools = {}) override;

    // The pieces of one request, public for tests and measurements.
    // Why the configuration cannot be used, before any traffic.
    static std::optional<LLMError> configurationProblem(const LLMConfiguration& configuration);
    // The completions address: the base URL with the path appended as one more component.
    static QUrl completionsURL(const LLMConfiguration& configuration);
    static QNetworkRequest makeRequest(const LLMConfiguration& configuration,
                                       std::chrono::milliseconds timeout);
    static QJsonObject requestBody(const LLMConfiguration& configuration, const QList<LLMMessage>& messages,
                                   qint64 maxTokens, double temperature,
                                   const LLMResponseFormat& responseFormat,
                                   const QList<LLMToolDefinition>& tools);
    static QJsonObject encodeMessage(const LLMMessage& message);

private:
    LLMConfiguration m_configuration;
    QPointer<QNetworkAccessManager> m_network;
    std::chrono::milliseconds m_requestTimeout;
};

} // namespace wobblefen
