#pragma once

#include "platform/PermissionProviding.h"

namespace wobblefen::test {

// Permissions the test sets; a request grants screen recording when `grantOnRequest`. Counts the
// requests and the settings pages opened.
class FakePermissionProvider final : public PermissionProviding {
public:
    bool screenCapture = false;
    bool accessibility = false;
    bool grantOnRequest = false;
    int requests = 0;
    int settingsOpened = 0;

    bool screenCaptureGranted() override { return screenCapture; }
    QCoro::Task<bool> requestScreenCapture() override {
        ++requests;
        if (grantOnRequest)
            screenCapture = true;
        co_return screenCapture;
    }
    bool accessibilityGranted() override { return accessibility; }
    void openScreenCaptureSettings() override { ++settingsOpened; }
    bool hasScreenCaptureSettings() const override { return true; }
};

} // namespace wobblefen::test
