#include "chat/ChatTurn.h"

#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "actions/WriteGate.h"
#include "chat/ChatEnvironment.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/RunChatTurn.h"
#include "chat/TurnCancelled.h"
#include "chat/UsageCounter.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "llm/LLMError.h"
#include "llm/NetworkError.h"
#include "llm/Prompts.h"
#include "llm/RurezTools.h"
#include "memory/MemoryStore.h"
#include "platform/ScreenCaptureError.h"

#include <algorithm>

namespace wobblefen {

namespace {

constexpr int kResidentMemoryTokens = 10000;
constexpr int kMaxRounds = 3;
constexpr double kTemperatureWithTools = 0.4;
constexpr double kTemperatureWithoutTools = 0.7;

// The model comes only from the environment the app starts with; signing in helps only where
// there is a backend to sign in to.
const QString kNotConfiguredHint =
    QStringLiteral("set MAIN_MODEL_ID and MAIN_MODEL_API_KEY, then restart the app (see the README)");
const QString kNotConfiguredHintWithSignIn =
    QStringLiteral("sign in, or set MAIN_MODEL_ID and MAIN_MODEL_API_KEY, then restart");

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

LLMMessage::Role llmRole(ChatMessage::Role role) {
    return role == ChatMessage::Role::assistant ? LLMMessage::Role::assistant : LLMMessage::Role::user;
}

QString laneName(ChatService::UsageLane lane) {
    return lane == ChatService::UsageLane::vision ? QStringLiteral("vision") : QStringLiteral("main");
}

// A conversation that already carries native tool traffic cannot be replayed without tools.
bool hasToolTraffic(const QList<LLMMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const LLMMessage& message) {
        return message.role == LLMMessage::Role::tool || (message.toolCalls && !message.toolCalls->isEmpty());
    });
}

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

ChatTurn::ChatTurn(ChatService& service, QString text, bool withScreenshot, bool recordUserMessage,
                   std::shared_ptr<RetryJournal> journal, CancelToken cancel)
    : m_service(&service), m_clock(service.m_clock), m_text(std::move(text)),
      m_withScreenshot(withScreenshot), m_recordUserMessage(recordUserMessage), m_journal(std::move(journal)),
      m_cancel(std::move(cancel)), m_snapshot(ChatEnvironment::defaultSituation()) {}

QCoro::Task<std::optional<QList<RurezAction>>> runChatTurn(ChatService& service, QString text,
                                                           bool withScreenshot, bool recordUserMessage,
                                                           std::shared_ptr<RetryJournal> journal,
                                                           CancelToken cancel) {
    ChatTurn turn(service, std::move(text), withScreenshot, recordUserMessage, std::move(journal),
                  std::move(cancel));
    co_return co_await turn.run();
}

ChatService& ChatTurn::service() const {
    return *m_service;
}

void ChatTurn::checkpoint() const {
    if (!m_service || m_cancel.isCancelled())
        throw TurnCancelled();
}

bool ChatTurn::hasToolCapability() const {
    return service().environment().toolExecutor() != nullptr || service().environment().capturer() != nullptr;
}

QList<LLMToolDefinition> ChatTurn::currentTools() const {
    const bool hasCapturer = service().environment().capturer() != nullptr;
    return buildToolList(m_toolsAvailable, hasCapturer, true, m_settings.memoryEnabled, m_expanded);
}

QString ChatTurn::systemPrompt() const {
    const SituationSnapshot& s = m_snapshot;
    Prompts::MainAssistantInputs inputs;
    inputs.memory = m_memoryText;
    inputs.situation = s.summary;
    inputs.mode = s.mode;
    inputs.hasImage = m_hasImage || m_screenshotPrompt;
    inputs.referenceTOC = s.referenceTOC;
    inputs.chronologicalIndex = s.chronologicalIndex;
    inputs.sessionInfo = s.sessionInfo;
    inputs.unfinishedIntent = s.unfinishedIntent;
    inputs.toolsAvailable = m_toolsAvailable && !m_screenshotPrompt;
    inputs.nativeTools = m_nativeTools;
    inputs.roles = s.roles;
    inputs.persona = s.persona;
    inputs.currentForm = s.currentForm;
    inputs.canvasConnected = s.canvasConnected;
    return Prompts::mainAssistant(inputs, m_clock);
}

QCoro::Task<std::optional<QList<RurezAction>>> ChatTurn::run() {
    if (!m_withScreenshot) {
        const std::optional<QByteArray> noImage;
        co_return co_await send(noImage);
    }
    const std::shared_ptr<ScreenCapturing> capturer = service().environment().capturer();
    if (!capturer) {
        service().setLastError(QStringLiteral("Screen capture is not available."));
        co_return std::nullopt;
    }
    const Capture capture = co_await captureScreen(capturer);
    if (capture.failure) {
        if (capture.permissionDenied) {
            service().setLastError(QStringLiteral(
                "Screen Recording permission is needed. Your desktop should have shown a prompt — grant "
                "Wobblefen access in your desktop's privacy settings, then press the button again."));
        } else {
            service().setLastError(describeException(capture.failure));
        }
        std::rethrow_exception(capture.failure);
    }
    // The turn publishes its own failures.
    const std::optional<QByteArray> image = capture.shot->jpegData;
    co_return co_await send(image);
}

QCoro::Task<std::optional<QList<RurezAction>>> ChatTurn::send(std::optional<QByteArray> image) {
    if (service().m_isStreaming)
        co_return std::nullopt;

    const std::shared_ptr<LLMProvider> provider = co_await service().environment().mainProvider();
    checkpoint();
    if (!provider) {
        const bool signIn = service().environment().offersSignIn();
        service().setLastError(
            LLMError::notConfigured(signIn ? kNotConfiguredHintWithSignIn : kNotConfiguredHint)
                .description());
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    }

    const QString trimmed = m_text.trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;

    service().setLastError(std::nullopt);
    service().setStreaming(true);
    service().setStreamingPreview(QString());
    service().setLastToolCalls({});

    // From here on every failure ends the turn the same way, whatever step it comes from.
    std::exception_ptr failure;
    try {
        const std::optional<QUuid> sessionID = co_await service().environment().sessionID();
        checkpoint();

        const ChatMessage userMessage(newUuid(), ChatMessage::Role::user, trimmed, m_clock.now(),
                                      image.has_value(), sessionID);
        QUuid anchor = userMessage.id;
        if (m_recordUserMessage) {
            service().appendMessage(userMessage);
            service().m_lastRequestRecordedUserMessage = true;
        } else {
            const QList<ChatMessage>& stored = service().m_history.messages();
            const auto newestUser = std::find_if(stored.rbegin(), stored.rend(), [](const ChatMessage& m) {
                return m.role == ChatMessage::Role::user;
            });
            if (newestUser != stored.rend())
                anchor = newestUser->id;
        }

        m_hasImage = image.has_value();
        const MainModelConfig config = co_await service().environment().mainConfig();
        checkpoint();
        m_snapshot = co_await service().environment().situation();
        checkpoint();
        m_settings = co_await service().environment().currentSettings();
        checkpoint();
        m_tokenLimit = config.maxOutputTokens;

        if (m_settings.memoryEnabled)
            m_memoryText = service().m_memory.residentMemory(kResidentMemoryTokens);
        m_toolsAvailable = hasToolCapability();

        UsageLane lane = UsageLane::main;
        if (image) {
            const std::shared_ptr<LLMProvider> vision = co_await service().environment().visionProvider();
            checkpoint();
            if (vision)
                lane = UsageLane::vision;
        }
        m_nativeTools = !service().m_disabledNativeLanes.contains(lane);

        m_messages << LLMMessage{LLMMessage::Role::system, systemPrompt()};
        for (const ChatMessage& stored : service().m_history.messages()) {
            if (stored.role == ChatMessage::Role::system)
                continue;
            LLMMessage message{llmRole(stored.role), stored.text};
            if (stored.id == anchor)
                message.imageJPEG = image;
            m_messages << message;
        }
        m_initialTools = currentTools();

        const QList<LLMToolDefinition> tools = m_initialTools;
        const Reply first = co_await streamRouted(tools);
        checkpoint();
        const FinalReply final = co_await replyLoop(first);
        checkpoint();

        service().appendMessage(ChatMessage(newUuid(), ChatMessage::Role::assistant, final.text,
                                            m_clock.now(), m_toolScreenshot.has_value(), sessionID));
        rurezLog(QStringLiteral("reply stored, shown whole by ") + final.end.describe());
        service().setStreamingPreview(QString());
        service().setCaptureIndicator(std::nullopt);
        service().setStreaming(false);
        co_return final.actions;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!m_service)
        std::rethrow_exception(failure);
    if (m_cancel.isCancelled()) {
        // A request started after the cancel owns the published state by now.
        service().setMessages(service().m_history.messages());
        if (!service().m_streamTask) {
            service().setStreamingPreview(QString());
            service().setStreaming(false);
        }
        throw TurnCancelled();
    }
    service().setLastError(describeException(failure));
    service().setStreamingPreview(QString());
    service().setMessages(service().m_history.messages());
    service().setStreaming(false);
    std::rethrow_exception(failure);
}

QCoro::Task<ChatTurn::FinalReply> ChatTurn::replyLoop(Reply reply) {
    QList<RurezAction> nativeActions;
    for (;;) {
        // Every reply's action calls count, also those of a reply that turns out final.
        nativeActions << loggedActions(reply.toolCalls, m_clock);

        if (m_rounds < kMaxRounds) {
            if (!reply.toolCalls.isEmpty()) {
                QList<LLMToolCall> retrievalCalls;
                for (const LLMToolCall& call : reply.toolCalls) {
                    if (!RurezTools::isActionTool(call.name))
                        retrievalCalls << call;
                }
                if (retrievalCalls.isEmpty() || hasToolCapability()) {
                    ++m_rounds;
                    reply = co_await nativeRound(reply, retrievalCalls);
                    checkpoint();
                    continue;
                }
            } else {
                const std::optional<ActionParser::ToolCalls> block = ActionParser::parseToolCalls(reply.text);
                if (block && !block->calls.isEmpty() && hasToolCapability()) {
                    reply =
                        co_await fencedRound(block->calls, block->displayText, m_rounds == kMaxRounds - 1);
                    checkpoint();
                    ++m_rounds;
                    continue;
                }
                if (!m_claimNudged) {
                    const ActionParser::ParseResult parsed = ActionParser::parse(reply.text, m_clock);
                    if (parsed.actions.isEmpty() && nativeActions.isEmpty() &&
                        !parsed.displayText.isEmpty() && claimsActionWithoutCalling(parsed.displayText)) {
                        rurezLog(
                            QStringLiteral(
                                "reply claimed an app action with no call; nudging once (reply length: ") +
                            QString::number(Text::graphemeCount(reply.text)) + QLatin1Char(')'));
                        m_messages << LLMMessage{LLMMessage::Role::assistant, reply.text}
                                   << LLMMessage{LLMMessage::Role::user, kClaimNudge};
                        m_claimNudged = true;
                        const QList<LLMToolDefinition> tools = currentTools();
                        reply = co_await streamRouted(tools);
                        checkpoint();
                        continue;
                    }
                }
            }
        }

        ActionParser::ParseResult parsed = ActionParser::parse(reply.text, m_clock);
        if (parsed.displayText.isEmpty() && parsed.actions.isEmpty() && nativeActions.isEmpty()) {
            rurezLog(QStringLiteral("empty/control-only reply; nudging (reply length: ") +
                     QString::number(Text::graphemeCount(reply.text)) + QLatin1Char(')'));
            m_messages << LLMMessage{LLMMessage::Role::assistant, reply.text.trimmed().isEmpty()
                                                                      ? QStringLiteral("(empty reply)")
                                                                      : reply.text}
                       << LLMMessage{LLMMessage::Role::user, kEmptyNudge};
            const QList<LLMToolDefinition> tools = m_initialTools;
            const Reply answer = co_await streamRouted(tools);
            checkpoint();
            // Final whatever it holds: its tool requests are not run.
            nativeActions << loggedActions(answer.toolCalls, m_clock);
            parsed = ActionParser::parse(answer.text, m_clock);
            reply.end = answer.end;
        }

        co_return FinalReply{parsed.displayText.isEmpty() ? kApology : parsed.displayText,
                             dedupedActions(parsed.actions + nativeActions), reply.end};
    }
}

QCoro::Task<ChatTurn::Reply> ChatTurn::nativeRound(Reply reply, QList<LLMToolCall> retrievalCalls) {
    service().setStreamingPreview(QString());

    QList<MemoryToolCall> calls;
    for (const LLMToolCall& call : retrievalCalls)
        calls << MemoryToolCall{call.name, call.arguments};
    const RoundResult round = co_await runRetrieval(calls);
    checkpoint();
    for (const QString& name : round.expanded)
        m_expanded.insert(name);
    if (!round.results.isEmpty()) {
        service().setLastToolCalls(resultLabels(round.results));
        service().addToolCalls(int(round.results.size()));
        rurezLog(QStringLiteral("tools (native): ") + resultNames(round.results).join(QStringLiteral(", ")));
    }

    // The model reads one tool message per call, answering the calls in the order it made them.
    // A change the user already answered is told as such, never as waiting or done.
    const WriteGate::EarlierAnswer earlierAnswer = [this](const RuleProposal& proposal) {
        return service().environment().earlierAnswer(proposal);
    };
    LLMMessage assistant{LLMMessage::Role::assistant, reply.text};
    assistant.toolCalls = reply.toolCalls;
    m_messages << assistant;
    qsizetype nextResult = 0;
    for (const LLMToolCall& call : reply.toolCalls) {
        LLMMessage answer{LLMMessage::Role::tool, QString()};
        answer.toolCallID = call.id;
        answer.content = RurezTools::isActionTool(call.name)
                             ? WriteGate::acknowledgement(ActionParser::actionsFromToolCall(call, m_clock),
                                                          m_settings, earlierAnswer)
                             : round.results.value(nextResult++).text;
        m_messages << answer;
    }
    if (round.freshScreenshot) {
        m_screenshotPrompt = true;
        m_messages.first().content = systemPrompt();
        LLMMessage shot{LLMMessage::Role::user, kScreenshotNote};
        shot.imageJPEG = m_toolScreenshot->jpegData;
        m_messages << shot;
    }
    const QList<LLMToolDefinition> tools = currentTools();
    co_return co_await streamRouted(tools);
}

QCoro::Task<ChatTurn::Reply> ChatTurn::fencedRound(QList<MemoryToolCall> calls, QString displayText,
                                                   bool lastRound) {
    service().setStreamingPreview(QString());

    // The fenced protocol lists every tool already, so loaded tools change nothing here.
    const RoundResult round = co_await runRetrieval(calls);
    checkpoint();
    service().setLastToolCalls(resultLabels(round.results));
    service().addToolCalls(int(round.results.size()));
    rurezLog(QStringLiteral("tools: ") + resultNames(round.results).join(QStringLiteral(", ")));
    if (round.freshScreenshot) {
        m_screenshotPrompt = true;
        m_messages.first().content = systemPrompt();
    }

    m_messages << LLMMessage{LLMMessage::Role::assistant,
                             displayText.isEmpty() ? QStringLiteral("(gathering context before answering)")
                                                   : displayText};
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
        message.imageJPEG = m_toolScreenshot->jpegData;
    m_messages << message;
    const QList<LLMToolDefinition> tools = m_initialTools;
    co_return co_await streamRouted(tools);
}

QCoro::Task<ChatTurn::Reply> ChatTurn::streamRouted(QList<LLMToolDefinition> tools) {
    const bool hasImage = std::any_of(m_messages.begin(), m_messages.end(), [](const LLMMessage& message) {
        return message.imageJPEG.has_value();
    });

    std::shared_ptr<LLMProvider> vision;
    if (hasImage) {
        vision = co_await service().environment().visionProvider();
        checkpoint();
    }
    std::shared_ptr<LLMProvider> main = co_await service().environment().mainProvider();
    checkpoint();

    const bool useVision = hasImage && vision;
    const std::shared_ptr<LLMProvider> provider = useVision ? vision : main;
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    const UsageLane lane = useVision ? UsageLane::vision : UsageLane::main;
    if (useVision)
        rurezLog(QStringLiteral("routing image request to the vision model"));

    const bool nativeOff = service().m_disabledNativeLanes.contains(lane);
    if (nativeOff && m_nativeTools) {
        // The prompt must describe the tools the request can use, or the model's actions are lost.
        m_nativeTools = false;
        m_messages.first().content = systemPrompt();
    }

    // Arguments of an awaited call are plain locals: g++ 12 destroys some temporaries inside a
    // co_await expression twice.
    const QList<LLMMessage> messages = m_messages;
    std::optional<QList<LLMToolDefinition>> offered;
    if (!nativeOff)
        offered = tools;
    std::exception_ptr failure;
    std::optional<int> rejectedStatus;
    try {
        co_return co_await stream(provider, messages, lane, offered);
    } catch (const LLMError& error) {
        if (error.kind() == LLMError::Kind::http && (error.status() == 400 || error.status() == 422))
            rejectedStatus = error.status();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!m_service || !rejectedStatus || nativeOff || hasToolTraffic(m_messages))
        std::rethrow_exception(failure);

    service().m_disabledNativeLanes.insert(lane);
    rurezLog(QStringLiteral("native tools rejected on the ") + laneName(lane) +
             QStringLiteral(" lane (HTTP ") + QString::number(*rejectedStatus) +
             QStringLiteral("); falling back to prompt-based tools"));
    if (m_nativeTools) {
        m_nativeTools = false;
        m_messages.first().content = systemPrompt();
    }
    const QList<LLMMessage> again = m_messages;
    const std::optional<QList<LLMToolDefinition>> none;
    co_return co_await stream(provider, again, lane, none);
}

QCoro::Task<ChatTurn::Reply> ChatTurn::stream(std::shared_ptr<LLMProvider> provider,
                                              QList<LLMMessage> messages, UsageLane lane,
                                              std::optional<QList<LLMToolDefinition>> tools) {
    const double temperature = tools ? kTemperatureWithTools : kTemperatureWithoutTools;
    const EventStream<LLMStreamEvent> events =
        provider->streamChat(std::move(messages), m_tokenLimit, temperature, LLMResponseFormat::text(),
                             tools.value_or(QList<LLMToolDefinition>()));
    // Cancelling the request stops the stream at once, also while no event is pending.
    m_cancel.onCancel([events] { events.cancel(); });

    Reply reply;
    bool ended = false;
    std::optional<std::pair<qint64, qint64>> usage;
    service().beginStreamedReply();
    while (std::optional<LLMStreamEvent> event = co_await events.next()) {
        checkpoint();
        switch (event->kind) {
        case LLMStreamEvent::Kind::token:
            reply.text += event->text;
            service().appendToStreamedReply(event->text);
            break;
        case LLMStreamEvent::Kind::toolCalls:
            reply.toolCalls = event->toolCalls;
            break;
        case LLMStreamEvent::Kind::usage:
            usage = std::pair{event->promptTokens, event->completionTokens};
            break;
        case LLMStreamEvent::Kind::finished:
            reply.end = event->end;
            ended = true;
            break;
        }
    }
    checkpoint();
    // A stream that ended without showing its reply whole was cut, whatever it delivered: nothing of
    // it is answered, run or stored.
    if (!ended || !reply.end.isWhole())
        throw NetworkError::replyCut();

    if (usage && service().m_usage) {
        if (lane == UsageLane::vision)
            service().m_usage->addVisionUsage(usage->first, usage->second);
        else
            service().m_usage->addMainUsage(usage->first, usage->second);
    }
    co_return reply;
}

} // namespace wobblefen
