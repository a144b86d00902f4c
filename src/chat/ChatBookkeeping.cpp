#include "chat/ChatService.h"

#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "core/Log.h"
#include "llm/RurezTools.h"
#include "records/ActionAutonomy.h"
#include "records/SettingsWriteLogic.h"

#include <set>

namespace wobblefen {

namespace {

const QString kPendingText = QStringLiteral(
    "registered as a pending proposal — it awaits the user's confirmation in the app; do not claim it is "
    "active or done");
const QString kAutoApprovedText = QStringLiteral(
    "auto-approved — the user chose \"Allow always\" for this kind of change, so no banner appears: it "
    "applies "
    "when this turn completes and the app posts the outcome in chat. You may say it is done; do NOT ask the "
    "user to confirm anything");
const QString kNotedText = QStringLiteral("noted — applied when this turn completes");

// What the model is told for the actions of one call that the app will take on.
QString acceptedWording(const QList<RurezAction>& actions, const QMap<QString, bool>& confirmations) {
    bool waits = false;
    bool proposes = false;
    for (const RurezAction& action : actions) {
        const RuleProposal* proposal = action.proposal();
        switch (action.actionCase()) {
        case RurezAction::Case::proposeRule:
        case RurezAction::Case::forgetMemory:
            waits = true;
            proposes = true;
            break;
        case RurezAction::Case::proposeCalendarEvent:
        case RurezAction::Case::proposeReminder:
            proposes = true;
            if (ActionAutonomy::requiresConfirmation(RuleProposal::actionClass(proposal->kind),
                                                     confirmations))
                waits = true;
            break;
        case RurezAction::Case::updateSettings: {
            proposes = true;
            const QString key = proposal->settingsChange ? proposal->settingsChange->key : QString();
            if (SettingsWriteLogic::alwaysConfirmKeys().contains(key) ||
                ActionAutonomy::requiresConfirmation(ActionAutonomy::kSettingsChange, confirmations))
                waits = true;
            break;
        }
        case RurezAction::Case::setTemporaryMode:
            break;
        }
    }
    if (waits)
        return kPendingText;
    if (proposes)
        return kAutoApprovedText;
    return kNotedText;
}

} // namespace

QList<RurezAction> ChatService::loggedActions(const QList<LLMToolCall>& calls, const Clock& clock) {
    QList<RurezAction> actions;
    for (const LLMToolCall& call : calls) {
        if (!RurezTools::actionToolNames().contains(call.name))
            continue;
        const QList<RurezAction> described = ActionParser::actionsFromToolCall(call, clock);
        if (described.isEmpty())
            rurezLog(QStringLiteral("dropped action call ") + call.name + QStringLiteral(" with args: ") +
                     call.argumentsJSON);
        actions << described;
    }
    return actions;
}

QString ChatService::actionAcknowledgement(const LLMToolCall& call, const QMap<QString, bool>& confirmations,
                                           const VovSettings& settings, const Clock& clock) {
    const QList<RurezAction> actions = ActionParser::actionsFromToolCall(call, clock);
    if (actions.isEmpty())
        return QStringLiteral("error: missing or invalid arguments — nothing was registered");

    // A settings change the write rules will refuse must not be reported as made or waiting. The
    // changes of one call are checked in order on a copy, as they would be written.
    VovSettings scratch = settings;
    QStringList refusals;
    QList<RurezAction> accepted;
    for (const RurezAction& action : actions) {
        const RuleProposal* proposal = action.proposal();
        if (action.actionCase() == RurezAction::Case::updateSettings && proposal &&
            proposal->settingsChange) {
            const SettingsWriteResult result = SettingsWriteLogic::apply(
                proposal->settingsChange->key, proposal->settingsChange->value, scratch);
            if (result.error) {
                refusals << result.error->reason;
                continue;
            }
        }
        accepted << action;
    }
    if (refusals.isEmpty())
        return acceptedWording(accepted, confirmations);
    QString text = QStringLiteral("refused: ") + refusals.join(QStringLiteral("; "));
    if (accepted.isEmpty())
        return text + QStringLiteral(" — nothing was registered");
    return text + QStringLiteral(" — the rest of this call was ") + acceptedWording(accepted, confirmations);
}

QList<RurezAction> ChatService::dedupedActions(const QList<RurezAction>& actions) {
    std::set<QString> proposalIDs;
    std::set<QString> modes;
    QList<RurezAction> kept;
    for (const RurezAction& action : actions) {
        bool fresh = false;
        if (const RurezAction::TemporaryMode* mode = action.temporaryMode()) {
            fresh = modes
                        .insert(QStringLiteral("mode:") + enumName(mode->mode) + QLatin1Char(':') +
                                QString::number(mode->minutes))
                        .second;
        } else if (const RuleProposal* proposal = action.proposal()) {
            fresh = proposalIDs.insert(proposal->proposalId).second;
        }
        if (fresh)
            kept << action;
    }
    return kept;
}

} // namespace wobblefen
