#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "chat/ChatTurn.h"
#include "chat/TurnCancelled.h"
#include "core/Log.h"
#include "core/Text.h"
#include "llm/RurezTools.h"

namespace wobblefen {

namespace {

constexpr int kMaxRounds = 3;

const QString kApology = QStringLiteral("I got tangled up in my own tools there — mind asking that again?");

const QString kClaimNudge = QStringLiteral(
    "Vov note: your last reply told the user you proposed or queued a change, but no action function call "
    "(or action block) came through — words alone register nothing, and the user is now waiting for a "
    "confirmation that will never appear. If you meant to make that change, make the actual call now "
    "(set_mascot, set_persona, update_settings, propose_reminder, propose_calendar_event, or forget_memory). "
    "If "
    "you were only referring to something already done earlier, say that plainly instead.");

const QString kEmptyNudge = QStringLiteral(
    "Your last reply came through empty or as only a control block. Answer the user directly now in plain "
    "prose — no fences, no JSON, no tool requests.");

const QString kScreenshotNote = QStringLiteral(
    "The captured screenshot is attached. Answer from what you actually see — never state a guess as fact.");

// Labels of a round's results for the tool-call indicator, a failed one marked.
QStringList resultLabels(const QList<MemoryToolResult>& results) {
    QStringList labels;
    for (const MemoryToolResult& result : results)
        labels << (result.ok ? result.name : result.name + QStringLiteral(" (failed)"));
    return labels;
}

QStringList resultNames(const QList<MemoryToolResult>& results) {
    QStringList names;
    for (const MemoryToolResult& result : results)
        names << result.name;
    return names;
}

} // namespace

QCoro::Task<ChatService::FinalReply> ChatService::replyLoop(std::shared_ptr<Turn> turn, Reply reply) {
    QPointer<ChatService> self(this);
    const CancelToken cancel = turn->context.cancel;
    const bool hasCapturer = m_collaborators.capturer != nullptr;
    QList<RurezAction> nativeActions;
    int rounds = 0;
    bool claimNudged = false;

    for (;;) {
        // Every reply's action calls count, also those of a reply that turns out final.
        nativeActions << loggedActions(reply.toolCalls, m_clock);

        if (rounds < kMaxRounds) {
            if (!reply.toolCalls.isEmpty()) {
                QList<LLMToolCall> retrievalCalls;
                for (const LLMToolCall& call : reply.toolCalls) {
                    if (!RurezTools::isActionTool(call.name))
                        retrievalCalls << call;
                }
                if (retrievalCalls.isEmpty() || hasToolCapability()) {
                    ++rounds;
                    reply = co_await nativeRound(turn, reply, retrievalCalls);
                    checkpoint(self, cancel);
                    continue;
                }
            } else {
                const std::optional<ActionParser::ToolCalls> block = ActionParser::parseToolCalls(reply.text);
                if (block && !block->calls.isEmpty() && hasToolCapability()) {
                    reply = co_await fencedRound(turn, block->calls, block->displayText,
                                                 rounds == kMaxRounds - 1);
                    checkpoint(self, cancel);
                    ++rounds;
                    continue;
                }
                if (!claimNudged) {
                    const ActionParser::ParseResult parsed = ActionParser::parse(reply.text, m_clock);
                    if (parsed.actions.isEmpty() && nativeActions.isEmpty() &&
                        !parsed.displayText.isEmpty() && claimsActionWithoutCalling(parsed.displayText)) {
                        rurezLog(
                            QStringLiteral(
                                "reply claimed an app action with no call; nudging once (reply length: ") +
                            QString::number(Text::graphemeCount(reply.text)) + QLatin1Char(')'));
                        turn->messages << LLMMessage{LLMMessage::Role::assistant, reply.text}
                                       << LLMMessage{LLMMessage::Role::user, kClaimNudge};
                        claimNudged = true;
                        const QList<LLMToolDefinition> tools = buildToolList(
                            turn->toolsAvailable, hasCapturer, true, turn->memoryEnabled, turn->expanded);
                        reply = co_await streamRouted(turn, tools);
                        checkpoint(self, cancel);
                        continue;
                    }
                }
            }
        }

        ActionParser::ParseResult parsed = ActionParser::parse(reply.text, m_clock);
        if (parsed.displayText.isEmpty() && parsed.actions.isEmpty() && nativeActions.isEmpty()) {
            rurezLog(QStringLiteral("empty/control-only reply; nudging (reply length: ") +
                     QString::number(Text::graphemeCount(reply.text)) + QLatin1Char(')'));
            turn->messages << LLMMessage{LLMMessage::Role::assistant, reply.text.trimmed().isEmpty()
                                                                          ? QStringLiteral("(empty reply)")
                                                                          : reply.text}
                           << LLMMessage{LLMMessage::Role::user, kEmptyNudge};
            const Reply answer = co_await streamRouted(turn, turn->initialTools);
            checkpoint(self, cancel);
            // Final whatever it holds: its tool requests are not run.
            nativeActions << loggedActions(answer.toolCalls, m_clock);
            parsed = ActionParser::parse(answer.text, m_clock);
        }

        FinalReply final;
        final.text = parsed.displayText.isEmpty() ? kApology : parsed.displayText;
        final.actions = dedupedActions(parsed.actions + nativeActions);
        final.tookScreenshot = turn->toolScreenshot.has_value();
        co_return final;
    }
}

QCoro::Task<ChatService::Reply> ChatService::nativeRound(std::shared_ptr<Turn> turn, Reply reply,
                                                         QList<LLMToolCall> retrievalCalls) {
    QPointer<ChatService> self(this);
    setStreamingPreview(QString());

    QList<MemoryToolCall> calls;
    for (const LLMToolCall& call : retrievalCalls)
        calls << MemoryToolCall{call.name, call.arguments};
    const RoundResult round = co_await runRetrieval(calls, turn);
    checkpoint(self, turn->context.cancel);
    for (const QString& name : round.expanded)
        turn->expanded.insert(name);
    if (!round.results.isEmpty()) {
        setLastToolCalls(resultLabels(round.results));
        addToolCalls(int(round.results.size()));
        rurezLog(QStringLiteral("tools (native): ") + resultNames(round.results).join(QStringLiteral(", ")));
    }

    // The model reads one tool message per call, answering the calls in the order it made them.
    LLMMessage assistant{LLMMessage::Role::assistant, reply.text};
    assistant.toolCalls = reply.toolCalls;
    turn->messages << assistant;
    qsizetype nextResult = 0;
    for (const LLMToolCall& call : reply.toolCalls) {
        LLMMessage answer{LLMMessage::Role::tool};
        answer.toolCallID = call.id;
        answer.content = RurezTools::isActionTool(call.name)
                             ? actionAcknowledgement(call, turn->confirmations, turn->settings, m_clock)
                             : round.results.value(nextResult++).text;
        turn->messages << answer;
    }
    if (round.freshScreenshot) {
        turn->screenshotPrompt = true;
        turn->messages.first().content = systemPrompt(*turn);
        LLMMessage shot{LLMMessage::Role::user, kScreenshotNote};
        shot.imageJPEG = turn->toolScreenshot->jpegData;
        turn->messages << shot;
    }
    const QList<LLMToolDefinition> tools = buildToolList(
        turn->toolsAvailable, m_collaborators.capturer != nullptr, true, turn->memoryEnabled, turn->expanded);
    co_return co_await streamRouted(turn, tools);
}

QCoro::Task<ChatService::Reply> ChatService::fencedRound(std::shared_ptr<Turn> turn,
                                                         QList<MemoryToolCall> calls, QString displayText,
                                                         bool lastRound) {
    QPointer<ChatService> self(this);
    setStreamingPreview(QString());

    // The fenced protocol lists every tool already, so loaded tools change nothing here.
    const RoundResult round = co_await runRetrieval(calls, turn);
    checkpoint(self, turn->context.cancel);
    setLastToolCalls(resultLabels(round.results));
    addToolCalls(int(round.results.size()));
    rurezLog(QStringLiteral("tools: ") + resultNames(round.results).join(QStringLiteral(", ")));
    if (round.freshScreenshot) {
        turn->screenshotPrompt = true;
        turn->messages.first().content = systemPrompt(*turn);
    }

    turn->messages << LLMMessage{
        LLMMessage::Role::assistant,
        displayText.isEmpty() ? QStringLiteral("(gathering context before answering)") : displayText};
    QStringList blocks;
    for (const MemoryToolResult& result : round.results)
        blocks << QStringLiteral("### ") + result.name + QLatin1Char('\n') + result.text;
    QString results =
        QStringLiteral("Tool results (local, deterministic):\n") + blocks.join(QStringLiteral("\n\n")) +
        QStringLiteral("\n\nNow answer the user's question using these results plus what you already know.");
    if (lastRound)
        results += QStringLiteral(
            " That was your last lookup — answer now with what you have; do not request more tools.");
    LLMMessage message{LLMMessage::Role::user, results};
    if (round.freshScreenshot)
        message.imageJPEG = turn->toolScreenshot->jpegData;
    turn->messages << message;
    co_return co_await streamRouted(turn, turn->initialTools);
}

} // namespace wobblefen
