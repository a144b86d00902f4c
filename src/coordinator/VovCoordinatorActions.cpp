// The proposal card buttons (confirm, allow always, reject) and the general settings change.
#include "coordinator/VovCoordinator.h"

#include "actions/ProposalManager.h"
#include "records/SettingsStore.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

QCoro::Task<void> VovCoordinator::confirmProposal(QString proposalId) {
    QPointer<VovCoordinator> self(this);
    const std::optional<RuleProposal> found = m_services.proposals->proposal(proposalId);
    if (found && found->kind != RuleProposal::Kind::rule) {
        const ConfirmResult result = co_await m_services.proposals->confirm(
            proposalId, [this](RuleProposal p) { return performWrite(std::move(p)); });
        if (!self)
            co_return;
        // The proposal stays pending; the note says why its card is still there.
        if (result.kind == ConfirmResult::Kind::failed)
            noteWriteResult(u"That didn't work: "_s + result.message, {u"write"_s});
    } else {
        std::optional<QString> name;
        if (const auto again = m_services.proposals->proposal(proposalId))
            name = again->name;
        const ConfirmResult result =
            m_services.proposals->confirm(proposalId, *m_services.rules, m_clock->now());
        if (result.kind == ConfirmResult::Kind::created && name)
            noteProposalState(u"Rule is now active: "_s + *name + u'.');
    }
    refresh();
}

QCoro::Task<void> VovCoordinator::allowAlwaysProposal(QString proposalId) {
    if (const std::optional<RuleProposal> found = m_services.proposals->proposal(proposalId)) {
        const QString actionClass = RuleProposal::actionClass(found->kind);
        m_services.settings->update(
            [&](VovSettings& settings) { settings.actionConfirmations[actionClass] = false; });
        refresh();
    }
    co_await confirmProposal(std::move(proposalId));
}

void VovCoordinator::rejectProposal(const QString& proposalId) {
    std::optional<QString> name;
    if (const auto found = m_services.proposals->proposal(proposalId))
        name = found->name;
    m_services.proposals->reject(proposalId);
    if (name)
        noteProposalState(u"Dismissed the pending proposal: "_s + *name + u'.');
    refresh();
}

void VovCoordinator::updateSettings(const std::function<void(VovSettings&)>& change) {
    m_services.settings->update(change);
    refresh();
}

} // namespace wobblefen
