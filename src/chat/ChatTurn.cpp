#include "chat/ChatTurn.h"

#include "actions/RurezAction.h"
#include "chat/ChatHistoryStore.h"
#include "chat/TurnCancelled.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "memory/MemoryStore.h"
#include "platform/ScreenCaptureError.h"

#include <algorithm>

namespace wobblefen {

namespace {

constexpr int kResidentMemoryTokens = 10000;

const QString kNotConfiguredHint =
    QStringLiteral("choose a model in Settings, or sign in, to start chatting");

LLMMessage::Role llmRole(ChatMessage::Role role) {
    return role == ChatMessage::Role::assistant ? LLMMessage::Role::assistant : LLMMessage::Role::user;
}

} // namespace

QString ChatService::systemPrompt(const Turn& turn) const {
    const SituationSnapshot& s = turn.snapshot;
    return Prompts::mainAssistant(turn.memoryText, s.summary, s.mode, turn.hasImage || turn.screenshotPrompt,
                                  s.referenceTOC, s.chronologicalIndex, s.sessionInfo, s.unfinishedIntent,
                                  turn.toolsAvailable && !turn.screenshotPrompt, turn.nativeTools, s.roles,
                                  s.persona, s.currentForm, s.canvasConnected, m_clock);
}

bool ChatService::hasToolCapability() const {
    return m_collaborators.toolExecutor() != nullptr || m_collaborators.capturer != nullptr;
}

QCoro::Task<std::optional<QList<RurezAction>>>
ChatService::send(QString text, std::optional<QByteArray> image, bool recordUserMessage, RunContext context) {
    QPointer<ChatService> self(this);
    const CancelToken cancel = context.cancel;
    if (m_isStreaming)
        co_return std::nullopt;

    const auto mainProvider = m_collaborators.mainProvider;
    const std::shared_ptr<LLMProvider> provider = co_await mainProvider();
    checkpoint(self, cancel);
    if (!provider) {
        setLastError(LLMError::notConfigured(kNotConfiguredHint).description());
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    }

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;

    setLastError(std::nullopt);
    setStreaming(true);
    setStreamingPreview(QString());
    setLastToolCalls({});

    // From here on every failure ends the turn the same way, whatever step it comes from.
    std::exception_ptr failure;
    try {
        const auto sessionIDProvider = m_collaborators.sessionIDProvider;
        const std::optional<QUuid> sessionID = co_await sessionIDProvider();
        checkpoint(self, cancel);

        const ChatMessage userMessage(newUuid(), ChatMessage::Role::user, trimmed, m_clock.now(),
                                      image.has_value(), sessionID);
        QUuid anchor = userMessage.id;
        if (recordUserMessage) {
            m_history.append(userMessage);
            m_lastRequestRecordedUserMessage = true;
            setMessages(m_history.messages());
        } else {
            const QList<ChatMessage>& stored = m_history.messages();
            const auto newestUser = std::find_if(stored.rbegin(), stored.rend(), [](const ChatMessage& m) {
                return m.role == ChatMessage::Role::user;
            });
            if (newestUser != stored.rend())
                anchor = newestUser->id;
        }

        auto turn = std::make_shared<Turn>();
        turn->context = context;
        turn->hasImage = image.has_value();

        const ChatCollaborators collaborators = m_collaborators;
        const MainModelConfig config = co_await collaborators.mainConfig();
        checkpoint(self, cancel);
        turn->snapshot = co_await collaborators.situationProvider();
        checkpoint(self, cancel);
        turn->confirmations = co_await collaborators.actionConfirmations();
        checkpoint(self, cancel);
        turn->memoryEnabled = co_await collaborators.memoryEnabled();
        checkpoint(self, cancel);
        turn->settings = co_await collaborators.settings();
        checkpoint(self, cancel);
        turn->tokenLimit = config.maxOutputTokens;

        if (turn->memoryEnabled)
            turn->memoryText = m_memory.residentMemory(kResidentMemoryTokens);
        turn->toolsAvailable = hasToolCapability();

        UsageLane lane = UsageLane::main;
        if (image) {
            const auto visionProvider = m_collaborators.visionProvider;
            const std::shared_ptr<LLMProvider> vision = co_await visionProvider();
            checkpoint(self, cancel);
            if (vision)
                lane = UsageLane::vision;
        }
        turn->nativeTools = !m_disabledNativeLanes.contains(lane);

        turn->messages << LLMMessage{LLMMessage::Role::system, systemPrompt(*turn)};
        for (const ChatMessage& stored : m_history.messages()) {
            if (stored.role == ChatMessage::Role::system)
                continue;
            LLMMessage message{llmRole(stored.role), stored.text};
            if (stored.id == anchor)
                message.imageJPEG = image;
            turn->messages << message;
        }
        const bool hasCapturer = m_collaborators.capturer != nullptr;
        turn->initialTools =
            buildToolList(turn->toolsAvailable, hasCapturer, true, turn->memoryEnabled, QSet<QString>());

        const Reply first = co_await streamRouted(turn, turn->initialTools);
        checkpoint(self, cancel);
        const FinalReply final = co_await replyLoop(turn, first);
        checkpoint(self, cancel);

        m_history.append(ChatMessage(newUuid(), ChatMessage::Role::assistant, final.text, m_clock.now(),
                                     final.tookScreenshot, sessionID));
        setStreamingPreview(QString());
        setCaptureIndicator(std::nullopt);
        setMessages(m_history.messages());
        setStreaming(false);
        co_return final.actions;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self)
        std::rethrow_exception(failure);
    if (cancel.isCancelled()) {
        // A request started after the cancel owns the published state by now.
        setMessages(m_history.messages());
        if (!m_streamTask) {
            setStreamingPreview(QString());
            setStreaming(false);
        }
        throw TurnCancelled();
    }
    setLastError(describeException(failure));
    setStreamingPreview(QString());
    setMessages(m_history.messages());
    setStreaming(false);
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QList<RurezAction>>>
ChatService::sendWithScreenshot(QString text, bool recordUserMessage, RunContext context) {
    QPointer<ChatService> self(this);
    const std::shared_ptr<ScreenCapturing> capturer = m_collaborators.capturer;
    if (!capturer) {
        setLastError(QStringLiteral("Screen capture is not available."));
        co_return std::nullopt;
    }
    const auto excludedBundleIDs = m_collaborators.excludedBundleIDs;
    const QSet<QString> excluded = co_await excludedBundleIDs();
    checkpoint(self, context.cancel);

    std::optional<CapturedScreenshot> shot;
    std::exception_ptr failure;
    bool permissionDenied = false;
    try {
        shot = co_await capturer->captureForCurrentContext(excluded);
    } catch (const ScreenCaptureError& error) {
        permissionDenied = error.kind() == ScreenCaptureError::Kind::permissionDenied;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    checkpoint(self, context.cancel);

    if (failure) {
        if (permissionDenied) {
            if (const auto request = m_requestScreenPermission) {
                co_await request();
                checkpoint(self, context.cancel);
            }
            setLastError(QStringLiteral(
                "Screen Recording permission is needed. Your desktop should have shown a prompt — grant "
                "Wobblefen access in your desktop's privacy settings, then press the button again."));
        } else {
            setLastError(describeException(failure));
        }
        std::rethrow_exception(failure);
    }

    setCaptureIndicator(shot->description);
    // The turn publishes its own failures.
    const std::optional<QByteArray> image = shot->jpegData;
    co_return co_await send(text, image, recordUserMessage, context);
}

} // namespace wobblefen
