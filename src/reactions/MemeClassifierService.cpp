#include "reactions/MemeClassifierService.h"

#include "chat/UsageCounter.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Text.h"
#include "librarian/LibrarianService.h"
#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "memes/MemeLibrary.h"
#include "reactions/MemeClassifierSchemas.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

QString quoted(MemeEmotion emotion) {
    return u'"' + enumName(emotion) + u'"';
}

} // namespace

MemeClassifierCollaborators::MemeClassifierCollaborators()
    : configProvider(
          []() -> QCoro::Task<LibrarianModelConfig> { co_return LibrarianCollaborators::defaultConfig(); }) {}

MemeClassifierService::MemeClassifierService(MemeLibrary& library, double cooldown, double minConfidence,
                                             std::shared_ptr<RandomSource> random, QObject* parent)
    : QObject(parent), m_library(&library), m_cooldown(cooldown), m_minConfidence(minConfidence),
      m_random(std::move(random)) {}

void MemeClassifierService::configure(MemeClassifierCollaborators collaborators) {
    m_collaborators = std::move(collaborators);
}

QCoro::Task<std::optional<MemeReaction>>
MemeClassifierService::reactToExchange(ChatMessage user, ChatMessage assistant, QDateTime now) {
    QPointer<MemeClassifierService> self(this);
    // Each gate reads the state as it is when the gate runs: a second call for the same reply that
    // starts while this one waits for the model stops at the same-reply gate.
    const MemeClassifierCollaborators collaborators = m_collaborators;
    const bool enabled = co_await collaborators.isEnabled();
    if (!self)
        co_return std::nullopt;
    if (!enabled) {
        recordOutcome(QStringLiteral("meme mode is off"), now);
        co_return std::nullopt;
    }
    if (assistant.role != ChatMessage::Role::assistant || m_lastClassifiedAssistantID == assistant.id) {
        recordOutcome(QStringLiteral("reply already classified"), now);
        co_return std::nullopt;
    }
    // From here the reply counts as classified, whatever the later steps decide.
    m_lastClassifiedAssistantID = assistant.id;

    if (m_lastShownAt && double(m_lastShownAt->msecsTo(now)) / 1000.0 < m_cooldown) {
        recordOutcome(QStringLiteral("cooldown — a meme just showed"), now);
        co_return std::nullopt;
    }

    const std::shared_ptr<LLMProvider> provider = co_await collaborators.providerProvider();
    if (!self)
        co_return std::nullopt;
    if (!provider) {
        recordOutcome(QStringLiteral("no model provider available"), now);
        co_return std::nullopt;
    }

    if (!m_library)
        co_return std::nullopt;
    co_await m_library->reloadIfChanged();
    if (!self || !m_library)
        co_return std::nullopt;
    if (m_library->isEmpty()) {
        recordOutcome(QStringLiteral("library is empty"), now);
        co_return std::nullopt;
    }

    const LibrarianModelConfig config = co_await collaborators.configProvider();
    if (!self)
        co_return std::nullopt;
    const CompanionPersona persona = co_await collaborators.personaProvider();
    if (!self)
        co_return std::nullopt;

    const QString prompt = Prompts::memeReaction(cut(user.text), cut(assistant.text), persona);
    std::optional<LLMCompletion> completion;
    std::optional<QString> failure;
    try {
        completion = co_await structuredCall(provider, prompt, config.temperature);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        m_lastError = failure;
        recordOutcome(QStringLiteral("classification failed: ") + *failure, now);
        co_return std::nullopt;
    }

    // Every reply is counted, whether or not it can be read.
    if (collaborators.usage)
        collaborators.usage->addLibrarianUsage(completion->promptTokens, completion->completionTokens);

    m_lastError.reset();
    const std::optional<ParsedReaction> parsed = parseReaction(completion->text);
    if (!parsed) {
        recordOutcome(QStringLiteral("model passed on this one (none/unparseable)"), now);
        co_return std::nullopt;
    }
    if (parsed->confidence < m_minConfidence) {
        recordOutcome(quoted(parsed->emotion) + QStringLiteral(" at ") +
                          QString::number(parsed->confidence, 'f', 2) + QStringLiteral(" — below the ") +
                          QString::number(m_minConfidence, 'f', 1) + QStringLiteral(" bar"),
                      now);
        co_return std::nullopt;
    }

    if (!m_library)
        co_return std::nullopt;
    const std::optional<Meme> meme = m_random ? m_library->pick(parsed->emotion, m_lastShownMemeID, *m_random)
                                              : m_library->pick(parsed->emotion, m_lastShownMemeID);
    if (!meme) {
        recordOutcome(QStringLiteral("no meme tagged ") + quoted(parsed->emotion) +
                          QStringLiteral(" in the library"),
                      now);
        co_return std::nullopt;
    }

    m_lastShownAt = now;
    m_lastShownMemeID = meme->id;
    const MemeReaction reaction{parsed->emotion, parsed->confidence, *meme};
    // The handler is the app's; whatever it does must not undo the classification.
    try {
        if (collaborators.onReaction)
            collaborators.onReaction(reaction);
    } catch (...) {
        rurezLog(QStringLiteral("meme mode: reaction handler failed"),
                 describeException(std::current_exception()));
    }
    if (!self)
        co_return std::nullopt;
    recordOutcome(QStringLiteral("reacted ") + quoted(reaction.emotion) + QStringLiteral(" (") +
                      QString::number(reaction.confidence, 'f', 2) + QStringLiteral(") with ") + meme->id,
                  now);
    co_return reaction;
}

QCoro::Task<LLMCompletion> MemeClassifierService::structuredCall(std::shared_ptr<LLMProvider> provider,
                                                                 QString prompt, double temperature) {
    const QList<LLMMessage> messages{LLMMessage{LLMMessage::Role::user, prompt}};
    std::optional<int> rejectedStatus;
    try {
        co_return co_await provider->completeWithUsage(
            messages, kMaxOutputTokens, temperature,
            LLMResponseFormat::jsonSchema(kSchemaName, MemeClassifierSchemas::reaction()));
    } catch (const LLMError& error) {
        if (error.kind() != LLMError::Kind::http || error.status() < 400 || error.status() > 499)
            throw;
        rejectedStatus = error.status();
    }
    // Some endpoints know no JSON schemas: plain JSON mode is the one fallback.
    rurezLog(QStringLiteral("meme mode: json_schema rejected (HTTP %1); retrying with json_object")
                 .arg(*rejectedStatus));
    co_return co_await provider->completeWithUsage(messages, kMaxOutputTokens, temperature,
                                                   LLMResponseFormat::jsonObject());
}

std::optional<MemeClassifierService::ParsedReaction>
MemeClassifierService::parseReaction(const QString& text) {
    const std::optional<QString> object = LibrarianService::extractJSONObject(text);
    if (!object)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(object->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject reply = document.object();
    const QJsonValue emotionValue = reply.value(QStringLiteral("emotion"));
    if (!emotionValue.isString())
        return std::nullopt;
    double confidence = kDefaultReplyConfidence;
    const QJsonValue confidenceValue = reply.value(QStringLiteral("confidence"));
    if (confidenceValue.isDouble())
        confidence = confidenceValue.toDouble();
    else if (!confidenceValue.isUndefined() && !confidenceValue.isNull())
        return std::nullopt;
    const QString name = emotionValue.toString();
    if (name == QLatin1String("none"))
        return std::nullopt;
    const std::optional<MemeEmotion> emotion = enumFromName<MemeEmotion>(name);
    if (!emotion)
        return std::nullopt;
    if (!std::isfinite(confidence))
        confidence = confidence > 0 ? 1 : 0;
    return ParsedReaction{*emotion, std::clamp(confidence, 0.0, 1.0)};
}

QString MemeClassifierService::cut(const QString& text) {
    if (Text::graphemeCount(text) <= kMaxTextCharacters)
        return text;
    return Text::graphemePrefix(text, kMaxTextCharacters) + QChar(0x2026);
}

void MemeClassifierService::recordOutcome(const QString& phrase, const QDateTime& at) {
    m_lastOutcome = phrase;
    m_lastOutcomeAt = at;
    rurezLog(QStringLiteral("meme mode: ") + phrase);
}

} // namespace wobblefen
