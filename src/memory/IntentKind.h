#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// The kinds of unfinished intent the librarian's daily closeout reports.
enum class IntentKind { goal, task, decision, waitingState, project, proposal, other };

template <> struct EnumNames<IntentKind> {
    static constexpr std::array names{
        std::pair{IntentKind::goal, "goal"},         std::pair{IntentKind::task, "task"},
        std::pair{IntentKind::decision, "decision"}, std::pair{IntentKind::waitingState, "waitingState"},
        std::pair{IntentKind::project, "project"},   std::pair{IntentKind::proposal, "proposal"},
        std::pair{IntentKind::other, "other"}};
};

} // namespace wobblefen
