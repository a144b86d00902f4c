#pragma once

#include "platform/PermissionProviding.h"

namespace wobblefen {

// X11 has no screen-recording or accessibility permission: every client may read the screen and
// the other windows, so both are granted and there is no settings page to open.
class X11PermissionService final : public PermissionProviding {
public:
    bool screenCaptureGranted() override { return true; }
    QCoro::Task<bool> requestScreenCapture() override { co_return true; }
    bool accessibilityGranted() override { return true; }
    void openScreenCaptureSettings() override {}
    bool hasScreenCaptureSettings() const override { return false; }
};

} // namespace wobblefen
