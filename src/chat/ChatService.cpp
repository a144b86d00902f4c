#include "chat/ChatService.h"

#include "actions/RurezAction.h"
#include "chat/ChatHistoryStore.h"
#include "chat/TurnCancelled.h"
#include "core/Log.h"
#include "llm/LLMError.h"
#include "records/SettingsStore.h"

namespace wobblefen {

MainModelConfig ChatCollaborators::defaultMainConfig() {
    return MainModelConfig{SettingsStore::kDefaultProvider, SettingsStore::kDefaultEndpoint, QString(),
                           SettingsStore::kModelMaxOutputTokens};
}

SituationSnapshot ChatCollaborators::defaultSituation() {
    return SituationSnapshot(CoachMode::openEnded, QString(), {AssistantRole::accountabilityPartner},
                             CompanionPersona::classic);
}

ChatService::ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage,
                         const Clock& clock, ChatCollaborators collaborators, QObject* parent)
    : QObject(parent), m_history(history), m_memory(memory), m_usage(usage), m_clock(clock),
      m_collaborators(std::move(collaborators)), m_messages(history.messages()) {}

// A request still running keeps going to its next step, finds the service gone and ends there.
ChatService::~ChatService() = default;

void ChatService::configure(ChatCollaborators collaborators) {
    m_collaborators = std::move(collaborators);
}

void ChatService::setOnActions(std::function<QCoro::Task<void>(QList<RurezAction>)> callback) {
    m_onActions = std::move(callback);
}

void ChatService::setOnTurnComplete(std::function<QCoro::Task<void>()> callback) {
    m_onTurnComplete = std::move(callback);
}

void ChatService::setOnActivityChange(std::function<void(bool, bool)> callback) {
    m_onActivityChange = std::move(callback);
}

void ChatService::setRequestScreenPermission(std::function<QCoro::Task<void>()> callback) {
    m_requestScreenPermission = std::move(callback);
}

void ChatService::reload() {
    setMessages(m_history.messages());
}

void ChatService::submit(const QString& text, bool withScreenshot) {
    // Busy from here on, before anything is awaited, so that a second quick submit finds it so.
    if (m_isStreaming || m_streamTask)
        return;
    if (text.trimmed().isEmpty())
        return;
    m_lastRequest = Request{text, withScreenshot, std::make_shared<WriteJournal>()};
    m_lastRequestRecordedUserMessage = false;
    run(true, false);
}

void ChatService::retryLast() {
    if (!m_lastRequest || m_isStreaming || m_streamTask)
        return;
    run(!m_lastRequestRecordedUserMessage, false);
}

void ChatService::cancelStreaming() {
    if (m_streamTask) {
        m_streamTask->cancel();
        m_streamTask.reset();
    }
    setStreaming(false);
    setStreamingPreview(QString());
    if (m_onActivityChange)
        m_onActivityChange(false, false);
}

void ChatService::run(bool recordUserMessage, bool didAutoRetry) {
    if (m_onActivityChange)
        m_onActivityChange(true, false);
    const RunContext context{CancelToken(), m_lastRequest->journal};
    m_streamTask = context.cancel;
    // A task replaced here keeps running to its end.
    m_task = runRequest(*m_lastRequest, recordUserMessage, didAutoRetry, context);
}

QCoro::Task<void> ChatService::runRequest(Request request, bool recordUserMessage, bool didAutoRetry,
                                          RunContext context) {
    QPointer<ChatService> self(this);
    std::optional<QList<RurezAction>> actions;
    std::exception_ptr failure;
    try {
        actions = co_await perform(request, recordUserMessage, context);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled request reports nothing: its actions are dropped.
    if (!self || context.cancel.isCancelled() || !isCurrent(context.cancel))
        co_return;
    m_streamTask.reset();

    if (failure) {
        std::optional<QString> retryReason;
        try {
            std::rethrow_exception(failure);
        } catch (const LLMError& error) {
            if (!didAutoRetry && m_lastRequest &&
                (error.kind() == LLMError::Kind::http || error.kind() == LLMError::Kind::invalidResponse))
                retryReason = error.description();
        } catch (...) {
        }
        if (retryReason) {
            rurezLog(QStringLiteral("request failed (") + *retryReason +
                     QStringLiteral("); auto-retrying once"));
            run(!m_lastRequestRecordedUserMessage, true);
        } else if (m_onActivityChange) {
            m_onActivityChange(false, false);
        }
        co_return;
    }
    if (!actions) {
        // Nothing was turned over to the model: no actions and no end of a turn to report.
        if (m_onActivityChange)
            m_onActivityChange(false, false);
        co_return;
    }

    try {
        if (const auto onActions = m_onActions) {
            co_await onActions(*actions);
            if (!self)
                co_return;
        }
        if (const auto onTurnComplete = m_onTurnComplete) {
            co_await onTurnComplete();
            if (!self)
                co_return;
        }
    } catch (...) {
        rurezLog(QStringLiteral("end of chat turn failed"), describeException(std::current_exception()));
        if (!self)
            co_return;
    }
    if (m_onActivityChange)
        m_onActivityChange(false, true);
}

QCoro::Task<std::optional<QList<RurezAction>>> ChatService::perform(Request request, bool recordUserMessage,
                                                                    RunContext context) {
    if (request.withScreenshot)
        co_return co_await sendWithScreenshot(request.text, recordUserMessage, context);
    const std::optional<QByteArray> noImage;
    co_return co_await send(request.text, noImage, recordUserMessage, context);
}

void ChatService::checkpoint(const QPointer<ChatService>& self, const CancelToken& cancel) {
    if (!self || cancel.isCancelled())
        throw TurnCancelled();
}

bool ChatService::isCurrent(const CancelToken& cancel) const {
    return m_streamTask && m_streamTask->notifier() == cancel.notifier();
}

void ChatService::setMessages(QList<ChatMessage> messages) {
    if (m_messages == messages)
        return;
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

void ChatService::setStreamingPreview(const QString& text) {
    if (m_streamingPreview == text)
        return;
    m_streamingPreview = text;
    Q_EMIT streamingPreviewChanged();
}

void ChatService::setStreaming(bool streaming) {
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
}

void ChatService::setLastError(std::optional<QString> error) {
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void ChatService::setCaptureIndicator(std::optional<QString> indicator) {
    if (m_captureIndicator == indicator)
        return;
    m_captureIndicator = std::move(indicator);
    Q_EMIT captureIndicatorChanged();
}

void ChatService::setLastToolCalls(QStringList calls) {
    if (m_lastToolCalls == calls)
        return;
    m_lastToolCalls = std::move(calls);
    Q_EMIT lastToolCallsChanged();
}

void ChatService::addToolCalls(int count) {
    if (count == 0)
        return;
    m_totalToolCalls += count;
    Q_EMIT totalToolCallsChanged();
}

} // namespace wobblefen
