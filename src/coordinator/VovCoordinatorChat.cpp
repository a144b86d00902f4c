// The coordinator as the chat engine's environment: the model lanes, what a turn reads of the
// settings and the day, and where its actions and its end go. Once the coordinator is gone the
// chat service stops asking it and gives the unconfigured answers instead.
#include "coordinator/VovCoordinator.h"

#include "actions/ProposalManager.h"
#include "coordinator/ForgetRequests.h"
#include "librarian/MemoryToolExecutor.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/PermissionProviding.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"

#include <QPointer>

namespace wobblefen {

QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::mainProvider() {
    return makeMainProvider();
}

QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::visionProvider() {
    return makeVisionProvider();
}

QCoro::Task<MainModelConfig> VovCoordinator::mainConfig() {
    co_return m_services.settings->resolvedMainModel(environment());
}

QCoro::Task<SituationSnapshot> VovCoordinator::situation() {
    return buildSituation();
}

QCoro::Task<VovSettings> VovCoordinator::currentSettings() {
    co_return m_services.settings->settings();
}

QCoro::Task<std::optional<QUuid>> VovCoordinator::sessionID() {
    co_return activeSessionID();
}

std::shared_ptr<ScreenCapturing> VovCoordinator::capturer() {
    return m_services.capturer;
}

QCoro::Task<QSet<QString>> VovCoordinator::excludedBundleIDs() {
    const QStringList& listed = m_services.settings->settings().excludedBundleIDs;
    co_return QSet<QString>(listed.begin(), listed.end());
}

std::shared_ptr<MemoryToolExecuting> VovCoordinator::toolExecutor() {
    return m_services.toolExecutor;
}

std::optional<RuleProposal::Status> VovCoordinator::earlierAnswer(const RuleProposal& proposal) const {
    // A forget request is held as what it resolves to; one that resolves to nothing is refused.
    std::optional<RuleProposal> asked = proposal;
    if (proposal.kind == RuleProposal::Kind::forgetMemory)
        asked = ForgetRequests::resolve(proposal, *m_services.memory, *m_services.reference,
                                        *m_services.observations)
                    .proposal;
    if (!asked)
        return std::nullopt;
    if (const std::optional<RuleProposal> held = m_services.proposals->earlierAnswer(*asked))
        return held->status;
    return std::nullopt;
}

QCoro::Task<void> VovCoordinator::applyActions(QList<RurezAction> actions) {
    return apply(std::move(actions));
}

QCoro::Task<void> VovCoordinator::turnCompleted() {
    return afterChatTurn();
}

QCoro::Task<void> VovCoordinator::requestScreenPermission() {
    return requestScreenCapturePermission();
}

bool VovCoordinator::offersSignIn() const {
    return MarketConfig::load(environment()).hasBackend();
}

} // namespace wobblefen
