#pragma once

#include "core/RandomSource.h"
#include "llm/LLMCompletion.h"
#include "llm/LLMProvider.h"
#include "reactions/MemeReaction.h"
#include "records/ChatMessage.h"
#include "records/CompanionPersona.h"
#include "records/LibrarianModelConfig.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class MemeLibrary;
class UsageCounter;

// What the classifier asks of the rest of the app. The defaults answer as if nothing were set up:
// reactions switched off, so every call ends at the first gate.
struct MemeClassifierCollaborators {
    using ProviderSource = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;
    using ConfigSource = std::function<QCoro::Task<LibrarianModelConfig>()>;
    using PersonaSource = std::function<QCoro::Task<CompanionPersona>()>;
    using EnabledSource = std::function<QCoro::Task<bool>()>;
    // Runs on the GUI thread; the classifier waits for it before recording its outcome.
    using ReactionHandler = std::function<void(const MemeReaction&)>;

    ProviderSource providerProvider = []() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
        co_return std::shared_ptr<LLMProvider>();
    };
    // Only the temperature is used.
    ConfigSource configProvider;
    PersonaSource personaProvider = []() -> QCoro::Task<CompanionPersona> {
        co_return CompanionPersona::classic;
    };
    EnabledSource isEnabled = []() -> QCoro::Task<bool> { co_return false; };
    // Token accounting on the librarian lane; none: nothing is counted. Must outlive the service.
    UsageCounter* usage = nullptr;
    ReactionHandler onReaction = [](const MemeReaction&) {};

    MemeClassifierCollaborators();
};

// After each chat reply, asks a model which of the meme emotions fits the exchange and, when the
// answer is sure enough and the library holds a meme with that tag, hands one to the app. At most
// one model call per reply; a cooldown keeps reactions apart. Every call ends with an outcome
// phrase that is logged ("rurez: meme mode: …") and kept for the coordinator. Never throws to
// its caller. Lives on the GUI thread beside the library.
class MemeClassifierService final : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefaultCooldown = 4.5;
    static constexpr double kDefaultMinConfidence = 0.4;
    // Each text of the exchange is cut to this many characters before it reaches the prompt.
    static constexpr int kMaxTextCharacters = 1200;
    static constexpr qint64 kMaxOutputTokens = 200;
    // The confidence of a reply that names an emotion without one.
    static constexpr double kDefaultReplyConfidence = 0.3;
    static inline const QString kSchemaName = QStringLiteral("meme_reaction");

    struct ParsedReaction {
        MemeEmotion emotion = MemeEmotion::amused;
        double confidence = 0;
        bool operator==(const ParsedReaction&) const = default;
    };

    // `library` must outlive the service. `random` drives the library's pick; none: the
    // library's own.
    explicit MemeClassifierService(MemeLibrary& library, double cooldown = kDefaultCooldown,
                                   double minConfidence = kDefaultMinConfidence,
                                   std::shared_ptr<RandomSource> random = nullptr, QObject* parent = nullptr);

    // Replaces every collaborator at once; calls that start afterwards use the new ones.
    void configure(MemeClassifierCollaborators collaborators);

    double cooldown() const { return m_cooldown; }
    double minConfidence() const { return m_minConfidence; }

    // Judges one exchange (the user's message and the assistant reply that answered it) at `now`.
    // A reaction is handed to onReaction before this returns.
    QCoro::Task<std::optional<MemeReaction>> reactToExchange(ChatMessage user, ChatMessage assistant,
                                                             QDateTime now);

    // The description of the last failed model call; cleared by every call that got a reply.
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& lastOutcome() const { return m_lastOutcome; }
    const std::optional<QDateTime>& lastOutcomeAt() const { return m_lastOutcomeAt; }

    // Reads a model reply: the first JSON object in it, whose "emotion" is exactly one of the tags
    // ("none", any other text, a wrong type or no object: nothing) and whose "confidence" (0.3
    // when absent or null) is clamped to 0 … 1.
    static std::optional<ParsedReaction> parseReaction(const QString& text);
    // More than 1200 characters become the first 1200 and "…".
    static QString cut(const QString& text);

private:
    // The schema call with its one plain-JSON retry after a 4xx. Throws what the provider threw.
    static QCoro::Task<LLMCompletion> structuredCall(std::shared_ptr<LLMProvider> provider, QString prompt,
                                                     double temperature);
    void recordOutcome(const QString& phrase, const QDateTime& at);

    QPointer<MemeLibrary> m_library;
    double m_cooldown;
    double m_minConfidence;
    std::shared_ptr<RandomSource> m_random;
    MemeClassifierCollaborators m_collaborators;

    std::optional<QDateTime> m_lastShownAt;
    std::optional<QString> m_lastShownMemeID;
    std::optional<QUuid> m_lastClassifiedAssistantID;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastOutcome;
    std::optional<QDateTime> m_lastOutcomeAt;
};

} // namespace wobblefen
