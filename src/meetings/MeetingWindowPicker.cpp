#include "meetings/MeetingWindowPicker.h"

namespace wobblefen::MeetingWindowPicker {

std::optional<CapturableWindowInfo> pickWindow(const QList<CapturableWindowInfo>& windows,
                                               CaptureTarget target,
                                               const std::optional<QString>& frontmostBundleID,
                                               double minWidth, double minHeight) {
    QList<CapturableWindowInfo> large;
    for (const CapturableWindowInfo& window : windows) {
        if (CaptureTargets::matches(target, window.bundleIdentifier, window.title) &&
            window.width >= minWidth && window.height >= minHeight)
            large.append(window);
    }
    if (frontmostBundleID) {
        for (const CapturableWindowInfo& window : large) {
            if (window.bundleIdentifier == frontmostBundleID)
                return window;
        }
    }
    const CapturableWindowInfo* best = nullptr;
    for (const CapturableWindowInfo& window : large) {
        if (!best || window.area() > best->area())
            best = &window;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

} // namespace wobblefen::MeetingWindowPicker
