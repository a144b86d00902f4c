// The actions of a finished reply: ordered, then queued, gated or carried out one at a time.
#include "coordinator/VovCoordinator.h"

#include <QPointer>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// A mascot change goes first, so notes of the other changes already speak as the new form.
int applicationRank(const RurezAction& action) {
    if (action.actionCase() != RurezAction::Case::updateSettings)
        return 1;
    const RuleProposal* proposal = action.proposal();
    const ProposedSettingsChange* change = proposal ? proposal->settingsChange() : nullptr;
    return change && change->key == u"mascot"_s ? 0 : 1;
}

} // namespace

QList<RurezAction> VovCoordinator::orderedForApplication(QList<RurezAction> actions) {
    std::stable_sort(actions.begin(), actions.end(), [](const RurezAction& a, const RurezAction& b) {
        return applicationRank(a) < applicationRank(b);
    });
    return actions;
}

QCoro::Task<void> VovCoordinator::apply(QList<RurezAction> actions) {
    QPointer<VovCoordinator> self(this);
    const QList<RurezAction> ordered = orderedForApplication(std::move(actions));
    for (const RurezAction& action : ordered) {
        if (const RurezAction::TemporaryMode* mode = action.temporaryMode()) {
            setTemporaryMode(mode->mode, mode->minutes);
            continue;
        }
        RuleProposal proposal = *action.proposal();
        co_await handleWrite(std::move(proposal));
        if (!self)
            co_return;
    }
    refresh();
}

} // namespace wobblefen
