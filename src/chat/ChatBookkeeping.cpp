#include "chat/ChatService.h"

#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "actions/WriteGate.h"
#include "core/Log.h"
#include "llm/RurezTools.h"

#include <set>

namespace wobblefen {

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
    VovSettings current = settings;
    current.actionConfirmations = confirmations;
    return WriteGate::acknowledgement(ActionParser::actionsFromToolCall(call, clock), current);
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
