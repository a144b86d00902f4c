#pragma once

#include "actions/RurezAction.h"

#include <QString>

namespace wobblefen::test {

inline QString proposalIdOf(const RurezAction& action) {
    return action.proposal() ? action.proposal()->proposalId : QString();
}

// The title the user sees: a reminder's or event's title, a rule's name.
inline QString titleOf(const RurezAction& action) {
    return action.proposal() ? action.proposal()->name : QString();
}

} // namespace wobblefen::test
