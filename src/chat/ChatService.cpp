#include "chat/ChatService.h"

#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "chat/ChatEnvironment.h"
#include "chat/ChatHistoryStore.h"
#include "chat/RunChatTurn.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "llm/LLMError.h"

namespace wobblefen {

ChatService::ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage,
                         const Clock& clock, ChatEnvironment* environment, QObject* parent)
    : QObject(parent), m_history(history), m_memory(memory), m_usage(usage), m_clock(clock),
      m_messages(history.messages()) {
    if (environment)
        configure(*environment);
}

// A request still running keeps going to its next step, finds the service gone and ends there.
ChatService::~ChatService() = default;

void ChatService::configure(ChatEnvironment& environment) {
    m_environment = &environment;
    m_environmentAlive = environment.m_alive;
}

ChatEnvironment& ChatService::environment() const {
    if (m_environment && !m_environmentAlive.expired())
        return *m_environment;
    static ChatEnvironment unconfigured;
    return unconfigured;
}

void ChatService::setOnActivityChange(std::function<void(bool, bool)> callback) {
    m_onActivityChange = std::move(callback);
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
    m_lastRequest = Request{text, withScreenshot, std::make_shared<RetryJournal>()};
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

void ChatService::addNote(const QString& text, const std::optional<QUuid>& sessionID) {
    appendMessage(
        ChatMessage(newUuid(), ChatMessage::Role::assistant, text, m_clock.now(), false, sessionID));
}

void ChatService::run(bool recordUserMessage, bool didAutoRetry) {
    if (m_onActivityChange)
        m_onActivityChange(true, false);
    const CancelToken cancel;
    m_streamTask = cancel;
    // A task replaced here keeps running to its end.
    m_task = runRequest(*m_lastRequest, recordUserMessage, didAutoRetry, cancel);
}

QCoro::Task<void> ChatService::runRequest(Request request, bool recordUserMessage, bool didAutoRetry,
                                          CancelToken cancel) {
    QPointer<ChatService> self(this);
    std::optional<QList<RurezAction>> actions;
    std::exception_ptr failure;
    try {
        actions = co_await runChatTurn(*this, request.text, request.withScreenshot, recordUserMessage,
                                       request.journal, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled request reports nothing: its actions are dropped.
    if (!self || cancel.isCancelled() || !isCurrent(cancel))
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
            co_return;
        }
        // What the person was shown, for whoever reads the log afterwards.
        rurezLog(QStringLiteral("chat turn ended in an error"), describeException(failure));
        if (m_onActivityChange)
            m_onActivityChange(false, false);
        if (self && !m_lastRequestRecordedUserMessage)
            Q_EMIT requestNotStored(request.text);
        co_return;
    }
    if (!actions) {
        // Nothing was turned over to the model: no actions and no end of a turn to report.
        if (m_onActivityChange)
            m_onActivityChange(false, false);
        if (self && !m_lastRequestRecordedUserMessage)
            Q_EMIT requestNotStored(request.text);
        co_return;
    }

    try {
        co_await environment().applyActions(*actions);
        if (!self)
            co_return;
        co_await environment().turnCompleted();
        if (!self)
            co_return;
    } catch (...) {
        rurezLog(QStringLiteral("end of chat turn failed"), describeException(std::current_exception()));
        if (!self)
            co_return;
    }
    if (m_onActivityChange)
        m_onActivityChange(false, true);
}

bool ChatService::isCurrent(const CancelToken& cancel) const {
    return m_streamTask && m_streamTask->notifier() == cancel.notifier();
}

void ChatService::appendMessage(ChatMessage message) {
    m_history.append(std::move(message));
    setMessages(m_history.messages());
}

void ChatService::setMessages(QList<ChatMessage> messages) {
    if (m_messages == messages)
        return;
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

const QString& ChatService::streamingPreview() const {
    if (m_previewStale) {
        m_streamingPreview = ActionParser::sanitizeForPreview(m_streamedReply);
        m_previewStale = false;
    }
    return m_streamingPreview;
}

void ChatService::setStreamingPreview(const QString& text) {
    if (!m_previewStale && m_streamingPreview == text)
        return;
    m_previewStale = false;
    m_streamingPreview = text;
    Q_EMIT streamingPreviewChanged();
}

void ChatService::beginStreamedReply() {
    // The preview shown stays until the new reply's first piece.
    streamingPreview();
    m_streamedReply.clear();
}

void ChatService::appendToStreamedReply(const QString& piece) {
    // A long reply comes in thousands of pieces: working the preview out for each would cost
    // the square of its length.
    m_streamedReply += piece;
    m_previewStale = true;
    Q_EMIT streamingPreviewChanged();
}

void ChatService::setStreaming(bool streaming) {
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
}

void ChatService::setLastError(std::optional<QString> error, bool isTurns) {
    if (m_lastError == error && m_lastErrorIsTurns == isTurns)
        return;
    m_lastError = std::move(error);
    m_lastErrorIsTurns = isTurns;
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
