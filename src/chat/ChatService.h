#pragma once

#include "chat/RetryJournal.h"
#include "chat/UsageLane.h"
#include "core/Async.h"
#include "records/ChatMessage.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class ChatEnvironment;
class ChatHistoryStore;
class ChatTurn;
class Clock;
class MemoryStore;
class UsageCounter;

// The chat engine: accepts one request at a time and runs it as a ChatTurn, publishes the state
// the chat screens show, and is the one writer of the chat history. Lives on the GUI thread; the
// chat screens read its state and follow the change signals.
class ChatService final : public QObject {
    Q_OBJECT
public:
    using UsageLane = wobblefen::UsageLane;

    // `history`, `memory`, `usage` (none: usage is not counted) and `clock` must outlive the
    // service. Without an environment the service answers as if nothing were configured.
    ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage, const Clock& clock,
                ChatEnvironment* environment = nullptr, QObject* parent = nullptr);
    ~ChatService() override;

    // Replaces the environment; the history, memory, usage counter, activity callback, state, last
    // request and the lanes without native tools stay. The service never keeps the environment
    // alive: once it is gone, the service answers as if nothing were configured.
    void configure(ChatEnvironment& environment);
    // The environment, or the unconfigured answers once it is gone.
    ChatEnvironment& environment() const;

    // Drives the mascot's thinking and done states.
    void setOnActivityChange(std::function<void(bool busy, bool done)> callback);

    // ---- published state ----
    const QList<ChatMessage>& messages() const { return m_messages; }
    // The reply streamed so far, without control blocks; empty when nothing streams.
    const QString& streamingPreview() const;
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    // Whether sending the last request again may mend the last error (a failed save's cannot).
    bool lastErrorIsTurns() const { return m_lastErrorIsTurns; }
    // What the screenshot of the running turn shows.
    const std::optional<QString>& captureIndicator() const { return m_captureIndicator; }
    // The calls of the turn's last tool round, one label each.
    const QStringList& lastToolCalls() const { return m_lastToolCalls; }
    // Retrieval calls answered since the service was created.
    int totalToolCalls() const { return m_totalToolCalls; }

    bool hasLastRequest() const { return m_lastRequest.has_value(); }
    // A request has been accepted and its turn has not ended yet.
    bool isBusy() const { return m_streamTask.has_value(); }
    bool nativeToolsDisabled(UsageLane lane) const { return m_disabledNativeLanes.contains(lane); }

    // Republishes the stored transcript.
    void reload();
    // Starts a turn with the user's text, with a fresh screenshot when asked. Refused while a
    // request runs, and for text without characters.
    void submit(const QString& text, bool withScreenshot);
    // Runs the last request again, unless a request runs.
    void retryLast();
    // Stops the running request; it delivers no actions.
    void cancelStreaming();
    // The user has read the error: it goes away until a turn fails again.
    void clearLastError() { setLastError(std::nullopt); }
    // Shows a failure of the app's own (a save that failed) where a failed turn's error shows.
    void showError(const QString& text) { setLastError(text, false); }

    // Adds an assistant message of the app's own (a queued proposal, a write's outcome) to the
    // chat, stamped now.
    void addNote(const QString& text, const std::optional<QUuid>& sessionID);
    // Adds a message made elsewhere (a proactive check-in carrying its record's id) as it stands.
    void postMessage(ChatMessage message) { appendMessage(std::move(message)); }

Q_SIGNALS:
    // The chat history changed.
    void messagesChanged();
    void streamingPreviewChanged();
    void isStreamingChanged();
    void lastErrorChanged();
    void captureIndicatorChanged();
    void lastToolCallsChanged();
    void totalToolCallsChanged();
    // A request ended before its text reached the history (no model configured, a failed
    // screenshot): the text lives only in the retry request, so the sender may take it back.
    void requestNotStored(const QString& text);

private:
    friend class ChatTurn;

    using RetryJournal = wobblefen::RetryJournal;
    struct Request {
        QString text;
        bool withScreenshot = false;
        std::shared_ptr<RetryJournal> journal;
    };

    void run(bool recordUserMessage, bool didAutoRetry);
    QCoro::Task<void> runRequest(Request request, bool recordUserMessage, bool didAutoRetry,
                                 CancelToken cancel);
    bool isCurrent(const CancelToken& cancel) const;

    // The turn's writes to the history, republished.
    void appendMessage(ChatMessage message);
    void setMessages(QList<ChatMessage> messages);
    void setStreamingPreview(const QString& text);
    // The reply of a stream about to start, and each piece of it as it comes: the preview follows
    // (from the first piece), worked out when it is read rather than for every piece.
    void beginStreamedReply();
    void appendToStreamedReply(const QString& piece);
    void setStreaming(bool streaming);
    void setLastError(std::optional<QString> error, bool isTurns = true);
    void setCaptureIndicator(std::optional<QString> indicator);
    void setLastToolCalls(QStringList calls);
    void addToolCalls(int count);

    ChatHistoryStore& m_history;
    MemoryStore& m_memory;
    UsageCounter* m_usage = nullptr;
    const Clock& m_clock;
    ChatEnvironment* m_environment = nullptr;
    std::weak_ptr<const bool> m_environmentAlive;

    std::function<void(bool, bool)> m_onActivityChange;

    QList<ChatMessage> m_messages;
    mutable QString m_streamingPreview;
    // The raw text of the reply streaming now, while the preview has not been worked out from it.
    QString m_streamedReply;
    mutable bool m_previewStale = false;
    bool m_isStreaming = false;
    std::optional<QString> m_lastError;
    bool m_lastErrorIsTurns = true;
    std::optional<QString> m_captureIndicator;
    QStringList m_lastToolCalls;
    int m_totalToolCalls = 0;

    // The cancel handle of the request that runs; set from the moment it is accepted.
    std::optional<CancelToken> m_streamTask;
    std::optional<QCoro::Task<void>> m_task;
    std::optional<Request> m_lastRequest;
    bool m_lastRequestRecordedUserMessage = true;
    // Never emptied while the service lives.
    QSet<UsageLane> m_disabledNativeLanes;
};

} // namespace wobblefen
