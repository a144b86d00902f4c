#include "actions/ActionParser.h"
#include "chat/ChatService.h"
#include "chat/ChatTurn.h"
#include "chat/TurnCancelled.h"
#include "chat/UsageCounter.h"
#include "core/Log.h"
#include "llm/LLMError.h"

#include <algorithm>

namespace wobblefen {

namespace {

constexpr double kTemperatureWithTools = 0.4;
constexpr double kTemperatureWithoutTools = 0.7;

QString laneName(ChatService::UsageLane lane) {
    return lane == ChatService::UsageLane::vision ? QStringLiteral("vision") : QStringLiteral("main");
}

// A conversation that already carries native tool traffic cannot be replayed without tools.
bool hasToolTraffic(const QList<LLMMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const LLMMessage& message) {
        return message.role == LLMMessage::Role::tool || (message.toolCalls && !message.toolCalls->isEmpty());
    });
}

} // namespace

QCoro::Task<ChatService::Reply> ChatService::streamRouted(std::shared_ptr<Turn> turn,
                                                          QList<LLMToolDefinition> tools) {
    QPointer<ChatService> self(this);
    const CancelToken cancel = turn->context.cancel;
    const bool hasImage =
        std::any_of(turn->messages.begin(), turn->messages.end(),
                    [](const LLMMessage& message) { return message.imageJPEG.has_value(); });

    std::shared_ptr<LLMProvider> vision;
    if (hasImage) {
        const auto visionProvider = m_collaborators.visionProvider;
        vision = co_await visionProvider();
        checkpoint(self, cancel);
    }
    const auto mainProvider = m_collaborators.mainProvider;
    std::shared_ptr<LLMProvider> main = co_await mainProvider();
    checkpoint(self, cancel);

    const bool useVision = hasImage && vision;
    const std::shared_ptr<LLMProvider> provider = useVision ? vision : main;
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    const UsageLane lane = useVision ? UsageLane::vision : UsageLane::main;
    if (useVision)
        rurezLog(QStringLiteral("routing image request to the vision model"));

    const bool nativeOff = m_disabledNativeLanes.contains(lane);
    if (nativeOff && turn->nativeTools) {
        // The prompt must describe the tools the request can use, or the model's actions are lost.
        turn->nativeTools = false;
        turn->messages.first().content = systemPrompt(*turn);
    }

    // Arguments of an awaited call are plain locals: g++ 12 destroys some temporaries inside a
    // co_await expression twice.
    std::optional<QList<LLMToolDefinition>> offered;
    if (!nativeOff)
        offered = tools;
    std::exception_ptr failure;
    std::optional<int> rejectedStatus;
    try {
        co_return co_await stream(provider, turn->messages, turn->tokenLimit, lane, offered, cancel);
    } catch (const LLMError& error) {
        if (error.kind() == LLMError::Kind::http && (error.status() == 400 || error.status() == 422))
            rejectedStatus = error.status();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !rejectedStatus || nativeOff || hasToolTraffic(turn->messages))
        std::rethrow_exception(failure);

    m_disabledNativeLanes.insert(lane);
    rurezLog(QStringLiteral("native tools rejected on the ") + laneName(lane) +
             QStringLiteral(" lane (HTTP ") + QString::number(*rejectedStatus) +
             QStringLiteral("); falling back to prompt-based tools"));
    if (turn->nativeTools) {
        turn->nativeTools = false;
        turn->messages.first().content = systemPrompt(*turn);
    }
    const std::optional<QList<LLMToolDefinition>> none;
    co_return co_await stream(provider, turn->messages, turn->tokenLimit, lane, none, cancel);
}

QCoro::Task<ChatService::Reply>
ChatService::stream(std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages, qint64 maxTokens,
                    UsageLane lane, std::optional<QList<LLMToolDefinition>> tools, CancelToken cancel) {
    QPointer<ChatService> self(this);
    const double temperature = tools ? kTemperatureWithTools : kTemperatureWithoutTools;
    const EventStream<LLMStreamEvent> events =
        provider->streamChat(std::move(messages), maxTokens, temperature, LLMResponseFormat::text(),
                             tools.value_or(QList<LLMToolDefinition>()));
    // Cancelling the request stops the stream at once, also while no event is pending.
    cancel.onCancel([events] { events.cancel(); });

    Reply reply;
    std::optional<std::pair<qint64, qint64>> usage;
    while (std::optional<LLMStreamEvent> event = co_await events.next()) {
        checkpoint(self, cancel);
        switch (event->kind) {
        case LLMStreamEvent::Kind::token:
            reply.text += event->text;
            setStreamingPreview(ActionParser::sanitizeForPreview(reply.text));
            break;
        case LLMStreamEvent::Kind::toolCalls:
            reply.toolCalls = event->toolCalls;
            break;
        case LLMStreamEvent::Kind::usage:
            usage = std::pair{event->promptTokens, event->completionTokens};
            break;
        case LLMStreamEvent::Kind::finished:
            break;
        }
    }
    checkpoint(self, cancel);

    if (usage && m_usage) {
        if (lane == UsageLane::vision)
            m_usage->addVisionUsage(usage->first, usage->second);
        else
            m_usage->addMainUsage(usage->first, usage->second);
    }
    co_return reply;
}

} // namespace wobblefen
