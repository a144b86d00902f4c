#pragma once

#include "chat/ChatCollaborators.h"
#include "core/Async.h"
#include "llm/LLMMessage.h"
#include "llm/LLMToolCall.h"
#include "llm/LLMToolDefinition.h"
#include "records/ChatMessage.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class ChatHistoryStore;
class Clock;
class MemoryStore;
class UsageCounter;
class RurezAction;

// The chat engine: runs one conversational turn at a time, from the user's text through the
// model's streamed reply, its tool rounds and nudges, to the stored reply and the actions it asks
// for. Lives on the GUI thread; the chat screens read its state and follow the change signals.
class ChatService final : public QObject {
    Q_OBJECT
public:
    // The lane a chat request went to: it chooses the usage counter's lane, and native tools can
    // be switched off per lane.
    enum class UsageLane { main, vision };

    // `history`, `memory`, `usage` (none: usage is not counted) and `clock` must outlive the
    // service.
    ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage, const Clock& clock,
                ChatCollaborators collaborators = {}, QObject* parent = nullptr);
    ~ChatService() override;

    // Replaces the collaborators; the history, memory, usage counter, installed callbacks, state,
    // last request and the lanes without native tools stay.
    void configure(ChatCollaborators collaborators);

    // Receives the actions of every finished turn (also none).
    void setOnActions(std::function<QCoro::Task<void>(QList<RurezAction>)> callback);
    // End-of-turn bookkeeping, after the actions.
    void setOnTurnComplete(std::function<QCoro::Task<void>()> callback);
    // Drives the mascot's thinking and done states.
    void setOnActivityChange(std::function<void(bool busy, bool done)> callback);
    // Asks the system for screen-capture permission after a capture was refused for want of it.
    void setRequestScreenPermission(std::function<QCoro::Task<void>()> callback);

    // ---- published state ----
    const QList<ChatMessage>& messages() const { return m_messages; }
    // The reply streamed so far, without control blocks; empty when nothing streams.
    const QString& streamingPreview() const { return m_streamingPreview; }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString>& lastError() const { return m_lastError; }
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

    // ---- turn bookkeeping ----
    // Retrieval tools, the loaded deferred tools by name, then the action tools; only the action
    // tools without `retrieval`.
    static QList<LLMToolDefinition> buildToolList(bool retrieval, bool includeScreenCapture,
                                                  bool includeAccountabilityTools, bool includeMemoryTools,
                                                  const QSet<QString>& expanded);
    // The reply says a change was proposed or queued.
    static bool claimsActionWithoutCalling(const QString& text);
    // The actions of a reply's native action calls; a call that describes none is logged and dropped.
    // New proposals are dated by `clock`.
    static QList<RurezAction> loggedActions(const QList<LLMToolCall>& calls, const Clock& clock);
    // The tool result the model reads for one native action call: refused, waiting for the user,
    // done without asking, or noted. A settings change is checked against `settings` first.
    static QString actionAcknowledgement(const LLMToolCall& call, const QMap<QString, bool>& confirmations,
                                         const VovSettings& settings, const Clock& clock);
    // The first action of each proposal id (or temporary mode and length), in order.
    static QList<RurezAction> dedupedActions(const QList<RurezAction>& actions);

Q_SIGNALS:
    void messagesChanged();
    void streamingPreviewChanged();
    void isStreamingChanged();
    void lastErrorChanged();
    void captureIndicatorChanged();
    void lastToolCallsChanged();
    void totalToolCallsChanged();

private:
    struct Turn;
    struct Reply {
        QString text;
        QList<LLMToolCall> toolCalls;
    };
    struct FinalReply {
        QString text;
        QList<RurezAction> actions;
        bool tookScreenshot = false;
    };
    // Results of memory writes already made for the current request, so that running it again
    // does not write them twice.
    struct WriteJournal {
        QMap<QString, MemoryToolResult> results;
    };
    struct Request {
        QString text;
        bool withScreenshot = false;
        std::shared_ptr<WriteJournal> journal;
    };
    // What one running request carries into its turn.
    struct RunContext {
        CancelToken cancel;
        std::shared_ptr<WriteJournal> journal;
    };
    struct RoundResult {
        QList<MemoryToolResult> results;
        bool freshScreenshot = false;
        QStringList expanded;
    };
    struct CaptureResult {
        MemoryToolResult result;
        std::optional<CapturedScreenshot> shot;
    };

    void run(bool recordUserMessage, bool didAutoRetry);
    QCoro::Task<void> runRequest(Request request, bool recordUserMessage, bool didAutoRetry,
                                 RunContext context);
    // Nothing when the request started no turn.
    QCoro::Task<std::optional<QList<RurezAction>>> perform(Request request, bool recordUserMessage,
                                                           RunContext context);
    QCoro::Task<std::optional<QList<RurezAction>>> send(QString text, std::optional<QByteArray> image,
                                                        bool recordUserMessage, RunContext context);
    QCoro::Task<std::optional<QList<RurezAction>>> sendWithScreenshot(QString text, bool recordUserMessage,
                                                                      RunContext context);
    QCoro::Task<FinalReply> replyLoop(std::shared_ptr<Turn> turn, Reply reply);
    // Answers the reply's native calls (retrieval results and action acknowledgements) and asks again.
    QCoro::Task<Reply> nativeRound(std::shared_ptr<Turn> turn, Reply reply,
                                   QList<LLMToolCall> retrievalCalls);
    // Answers a fenced tool block with one results message and asks again.
    QCoro::Task<Reply> fencedRound(std::shared_ptr<Turn> turn, QList<MemoryToolCall> calls,
                                   QString displayText, bool lastRound);
    QCoro::Task<Reply> streamRouted(std::shared_ptr<Turn> turn, QList<LLMToolDefinition> tools);
    QCoro::Task<Reply> stream(std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages,
                              qint64 maxTokens, UsageLane lane, std::optional<QList<LLMToolDefinition>> tools,
                              CancelToken cancel);
    QCoro::Task<RoundResult> runRetrieval(QList<MemoryToolCall> calls, std::shared_ptr<Turn> turn);
    QCoro::Task<CaptureResult> runScreenCapture();

    // The turn's system prompt as it stands now (tool mode, image notice, date and time).
    QString systemPrompt(const Turn& turn) const;
    bool hasToolCapability() const;
    // Ends the turn with a cancellation when the service went away or the request was cancelled.
    static void checkpoint(const QPointer<ChatService>& self, const CancelToken& cancel);
    bool isCurrent(const CancelToken& cancel) const;

    void setMessages(QList<ChatMessage> messages);
    void setStreamingPreview(const QString& text);
    void setStreaming(bool streaming);
    void setLastError(std::optional<QString> error);
    void setCaptureIndicator(std::optional<QString> indicator);
    void setLastToolCalls(QStringList calls);
    void addToolCalls(int count);

    ChatHistoryStore& m_history;
    MemoryStore& m_memory;
    UsageCounter* m_usage = nullptr;
    const Clock& m_clock;
    ChatCollaborators m_collaborators;

    std::function<QCoro::Task<void>(QList<RurezAction>)> m_onActions;
    std::function<QCoro::Task<void>()> m_onTurnComplete;
    std::function<void(bool, bool)> m_onActivityChange;
    std::function<QCoro::Task<void>()> m_requestScreenPermission;

    QList<ChatMessage> m_messages;
    QString m_streamingPreview;
    bool m_isStreaming = false;
    std::optional<QString> m_lastError;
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

inline size_t qHash(ChatService::UsageLane lane, size_t seed = 0) {
    return ::qHash(int(lane), seed);
}

} // namespace wobblefen
