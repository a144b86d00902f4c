#pragma once

#include "actions/RurezAction.h"
#include "chat/RetryJournal.h"
#include "chat/UsageLane.h"
#include "core/Async.h"
#include "llm/LLMMessage.h"
#include "llm/LLMStreamEvent.h"
#include "llm/LLMToolCall.h"
#include "llm/LLMToolDefinition.h"
#include "llm/MemoryToolCall.h"
#include "platform/CapturedScreenshot.h"
#include "records/VovSettings.h"
#include "situation/SituationSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace wobblefen {

class ChatService;
class Clock;
class LLMProvider;
class ScreenCapturing;

// One conversational turn: from the user's text (and screenshot) through the model's streamed
// reply, its tool rounds and nudges, to the stored reply and the actions it asks for. The chat
// service makes one for each request it runs and drops it when the request ends; the turn owns its
// working state and publishes through the service. Once the service is gone or the request is
// cancelled, the turn ends at its next step.
class ChatTurn final {
public:
    // `journal` holds the memory writes of earlier attempts of the same request.
    ChatTurn(ChatService& service, QString text, bool withScreenshot, bool recordUserMessage,
             std::shared_ptr<RetryJournal> journal, CancelToken cancel);

    // The actions the turn's reply asks for; nothing when the request started no turn. Throws the
    // failure that ended the turn (published as the service's last error), or TurnCancelled.
    QCoro::Task<std::optional<QList<RurezAction>>> run();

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
    // The first action of each proposal id (or temporary mode and length), in order.
    static QList<RurezAction> dedupedActions(const QList<RurezAction>& actions);

private:
    struct Reply {
        QString text;
        QList<LLMToolCall> toolCalls;
        // What showed the reply whole.
        ReplyEnd end;
    };
    struct FinalReply {
        QString text;
        QList<RurezAction> actions;
        // What showed the reply the text comes from whole.
        ReplyEnd end;
    };
    struct RoundResult {
        QList<MemoryToolResult> results;
        bool freshScreenshot = false;
        QStringList expanded;
    };
    // One screenshot, or why there is none.
    struct Capture {
        std::optional<CapturedScreenshot> shot;
        std::exception_ptr failure;
        bool permissionDenied = false;
    };

    // The turn proper, once the screenshot asked for (if any) is taken.
    QCoro::Task<std::optional<QList<RurezAction>>> send(std::optional<QByteArray> image);
    // Reads the model's replies until one is final: tool rounds, nudges, the empty-reply retry.
    QCoro::Task<FinalReply> replyLoop(Reply reply);
    // Answers the reply's native calls (retrieval results and action acknowledgements) and asks again.
    QCoro::Task<Reply> nativeRound(Reply reply, QList<LLMToolCall> retrievalCalls);
    // Answers a fenced tool block with one results message and asks again.
    QCoro::Task<Reply> fencedRound(QList<MemoryToolCall> calls, QString displayText, bool lastRound);
    // Sends the conversation to the vision lane when it holds an image and there is one, else to
    // the main lane; a lane that rejects native tools is asked again without them, for good.
    QCoro::Task<Reply> streamRouted(QList<LLMToolDefinition> tools);
    QCoro::Task<Reply> stream(std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages,
                              UsageLane lane, std::optional<QList<LLMToolDefinition>> tools);
    QCoro::Task<RoundResult> runRetrieval(QList<MemoryToolCall> calls);
    QCoro::Task<MemoryToolResult> runScreenCaptureTool();
    // Takes one screenshot of what the user is looking at, the excluded applications refused; asks
    // for the permission when a capture was refused for want of it, and shows the capture
    // indicator for a screenshot taken.
    QCoro::Task<Capture> captureScreen(std::shared_ptr<ScreenCapturing> capturer);

    // The system prompt as it stands now (tool mode, image notice, date and time).
    QString systemPrompt() const;
    bool hasToolCapability() const;
    QList<LLMToolDefinition> currentTools() const;
    // Ends the turn when the service went away or the request was cancelled.
    void checkpoint() const;
    ChatService& service() const;

    QPointer<ChatService> m_service;
    const Clock& m_clock;
    const QString m_text;
    const bool m_withScreenshot;
    const bool m_recordUserMessage;
    const std::shared_ptr<RetryJournal> m_journal;
    const CancelToken m_cancel;

    // What the system prompt is built from.
    QString m_memoryText;
    SituationSnapshot m_snapshot;
    // The user's message carries an image.
    bool m_hasImage = false;
    // The executor or the capturer exists: retrieval tools are offered.
    bool m_toolsAvailable = false;
    // The screen-capture tool took a screenshot: the prompt says so and drops its tool section.
    bool m_screenshotPrompt = false;
    // Native tool instructions; off for the rest of the turn once its lane rejects native tools.
    bool m_nativeTools = true;

    VovSettings m_settings;
    qint64 m_tokenLimit = 0;

    // Sent whole with every request; the system prompt first.
    QList<LLMMessage> m_messages;
    QList<LLMToolDefinition> m_initialTools;

    // Tool rounds answered so far, and whether the model was nudged for a change it only claimed.
    int m_rounds = 0;
    bool m_claimNudged = false;
    // The screenshot the screen-capture tool took in this turn; at most one.
    std::optional<CapturedScreenshot> m_toolScreenshot;
    // Deferred tools loaded through describe_tool in native rounds.
    QSet<QString> m_expanded;
};

} // namespace wobblefen
