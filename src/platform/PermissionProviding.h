#pragma once

#include <QCoroTask>

namespace wobblefen {

// Whether the program may record the screen and is trusted for accessibility, and asking for
// screen recording. GUI thread only; never fails.
class PermissionProviding {
public:
    virtual ~PermissionProviding() = default;

    // Never prompts.
    virtual bool screenCaptureGranted() = 0;
    // Asks the desktop for screen recording (it may show its own prompt); its answer.
    virtual QCoro::Task<bool> requestScreenCapture() = 0;
    // Never prompts.
    virtual bool accessibilityGranted() = 0;
    // Opens the desktop's settings page for screen recording, where it has one.
    virtual void openScreenCaptureSettings() = 0;
    // Whether openScreenCaptureSettings() has a page to open; without one the views hide the action.
    virtual bool hasScreenCaptureSettings() const = 0;
};

// Where nothing can be recorded (the offscreen platform): nothing is granted, nothing to open.
class NullPermissionProvider final : public PermissionProviding {
public:
    bool screenCaptureGranted() override { return false; }
    QCoro::Task<bool> requestScreenCapture() override { co_return false; }
    bool accessibilityGranted() override { return false; }
    void openScreenCaptureSettings() override {}
    bool hasScreenCaptureSettings() const override { return false; }
};

} // namespace wobblefen
