// The meme reaction after each chat turn: the newest exchange goes to the meme classifier, which
// reaches back into the coordinator for its model lane, settings and usage counter, and hands a
// picked meme to the app shell's hook. The classifier's outcome is published with its time.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatHistoryStore.h"
#include "chat/UsageCounter.h"
#include "core/DisplayDates.h"
#include "librarian/LibrarianService.h"
#include "reactions/MemeClassifierService.h"
#include "records/SettingsStore.h"

#include <QPointer>

namespace wobblefen {

namespace {

using Weak = QPointer<VovCoordinator>;

QCoro::Task<std::shared_ptr<LLMProvider>> memeProviderOf(Weak self) {
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    co_return co_await self->makeMemeProvider();
}

QCoro::Task<LibrarianModelConfig> memeConfigOf(Weak self) {
    if (!self)
        co_return LibrarianCollaborators::defaultConfig();
    co_return self->settings().resolvedLibrarianModel(self->environment());
}

QCoro::Task<CompanionPersona> personaOf(Weak self) {
    if (!self)
        co_return CompanionPersona::classic;
    co_return self->settings().settings().companionPersona;
}

QCoro::Task<bool> memeModeOf(Weak self) {
    co_return self && self->settings().settings().memeModeEnabled;
}

} // namespace

void VovCoordinator::wireMemeClassifier() {
    const Weak self(this);
    MemeClassifierCollaborators collaborators;
    collaborators.providerProvider = [self] { return memeProviderOf(self); };
    collaborators.configProvider = [self] { return memeConfigOf(self); };
    collaborators.personaProvider = [self] { return personaOf(self); };
    collaborators.isEnabled = [self] { return memeModeOf(self); };
    collaborators.usage = m_services.usage.get();
    collaborators.onReaction = [self](const MemeReaction& reaction) {
        if (self && self->onMemeReaction)
            self->onMemeReaction(reaction);
    };
    m_services.memeClassifier->configure(std::move(collaborators));
}

std::optional<std::pair<ChatMessage, ChatMessage>>
VovCoordinator::memeExchange(const QList<ChatMessage>& history) {
    if (history.isEmpty() || history.last().role != ChatMessage::Role::assistant)
        return std::nullopt;
    for (qsizetype i = history.size() - 2; i >= 0; --i) {
        if (history[i].role == ChatMessage::Role::user)
            return std::pair{history[i], history.last()};
    }
    return std::nullopt;
}

QCoro::Task<void> VovCoordinator::reactWithMemeIfAppropriate() {
    const Weak self(this);
    const std::optional<std::pair<ChatMessage, ChatMessage>> exchange =
        memeExchange(m_services.history->messages());
    if (!exchange)
        co_return;
    co_await m_services.memeClassifier->reactToExchange(exchange->first, exchange->second, m_clock->now());
    if (!self)
        co_return;
    const std::optional<QString> outcome = m_services.memeClassifier->lastOutcome();
    const std::optional<QDateTime> outcomeAt = m_services.memeClassifier->lastOutcomeAt();
    if (!outcome || !outcomeAt)
        co_return;
    const QString published =
        *outcome + QStringLiteral(" · ") + DisplayDates::shortTime(*outcomeAt, m_clock->timeZone());
    if (m_published.memeLastOutcome == published)
        co_return;
    m_published.memeLastOutcome = published;
    Q_EMIT memeLastOutcomeChanged();
}

} // namespace wobblefen
