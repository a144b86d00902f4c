#include "chat/ChatEnvironment.h"

#include "actions/RurezAction.h"
#include "records/SettingsStore.h"

namespace wobblefen {

QCoro::Task<std::shared_ptr<LLMProvider>> ChatEnvironment::mainProvider() {
    co_return std::shared_ptr<LLMProvider>();
}

QCoro::Task<std::shared_ptr<LLMProvider>> ChatEnvironment::visionProvider() {
    co_return std::shared_ptr<LLMProvider>();
}

QCoro::Task<MainModelConfig> ChatEnvironment::mainConfig() {
    co_return defaultMainConfig();
}

QCoro::Task<SituationSnapshot> ChatEnvironment::situation() {
    co_return defaultSituation();
}

QCoro::Task<VovSettings> ChatEnvironment::currentSettings() {
    co_return VovSettings();
}

QCoro::Task<std::optional<QUuid>> ChatEnvironment::sessionID() {
    co_return std::nullopt;
}

std::shared_ptr<ScreenCapturing> ChatEnvironment::capturer() {
    return nullptr;
}

QCoro::Task<QSet<QString>> ChatEnvironment::excludedBundleIDs() {
    co_return QSet<QString>();
}

std::shared_ptr<MemoryToolExecuting> ChatEnvironment::toolExecutor() {
    return nullptr;
}

std::optional<RuleProposal::Status> ChatEnvironment::earlierAnswer(const RuleProposal&) const {
    return std::nullopt;
}

QCoro::Task<void> ChatEnvironment::applyActions(QList<RurezAction>) {
    co_return;
}

QCoro::Task<void> ChatEnvironment::turnCompleted() {
    co_return;
}

QCoro::Task<void> ChatEnvironment::requestScreenPermission() {
    co_return;
}

bool ChatEnvironment::offersSignIn() const {
    return false;
}

MainModelConfig ChatEnvironment::defaultMainConfig() {
    return MainModelConfig{SettingsStore::kDefaultProvider, SettingsStore::kDefaultEndpoint, QString(),
                           SettingsStore::kModelMaxOutputTokens};
}

SituationSnapshot ChatEnvironment::defaultSituation() {
    return SituationSnapshot(CoachMode::openEnded, QStringLiteral("(unavailable)"),
                             {AssistantRole::accountabilityPartner}, CompanionPersona::classic);
}

} // namespace wobblefen
