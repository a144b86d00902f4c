#include "actions/RurezAction.h"

namespace wobblefen {

RurezAction RurezAction::proposal(RuleProposal proposal) {
    Case actionCase = Case::proposeRule;
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        actionCase = Case::proposeRule;
        break;
    case RuleProposal::Kind::calendarEvent:
        actionCase = Case::proposeCalendarEvent;
        break;
    case RuleProposal::Kind::reminder:
        actionCase = Case::proposeReminder;
        break;
    case RuleProposal::Kind::settingsChange:
        actionCase = Case::updateSettings;
        break;
    case RuleProposal::Kind::forgetMemory:
        actionCase = Case::forgetMemory;
        break;
    }
    return RurezAction(actionCase, std::move(proposal));
}

RurezAction RurezAction::setTemporaryMode(CoachMode mode, qint64 minutes) {
    return RurezAction(Case::setTemporaryMode, TemporaryMode{mode, minutes});
}

} // namespace wobblefen
