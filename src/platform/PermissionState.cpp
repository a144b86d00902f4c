#include "platform/PermissionState.h"

namespace wobblefen {

PermissionState resolvePermissionState(bool granted, bool requestedBefore) {
    if (granted)
        return PermissionState::granted;
    return requestedBefore ? PermissionState::denied : PermissionState::notRequested;
}

} // namespace wobblefen
