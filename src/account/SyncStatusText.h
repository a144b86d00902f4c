#pragma once

#include "account/SyncState.h"

#include <QString>

// The texts the manual cloud sync answers with.
namespace wobblefen::SyncStatusText {

// The answer to a manual sync without an account session.
QString signInFirst();

// The answer to a successful manual sync, from the state it returned: how many files moved, and
// whether downloads wait for the next launch.
QString afterSync(const SyncState& state);

} // namespace wobblefen::SyncStatusText
