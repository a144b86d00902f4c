#pragma once

#include "meetings/CapturableWindowInfo.h"
#include "meetings/CaptureTarget.h"

#include <QList>

#include <optional>

namespace wobblefen {

// Chooses the one window a recording of a target takes.
namespace MeetingWindowPicker {

inline constexpr double kMinWidth = 400;
inline constexpr double kMinHeight = 300;

// Among the target's windows at least minWidth × minHeight: the first of the frontmost
// application, else the largest (the first of equals).
std::optional<CapturableWindowInfo> pickWindow(const QList<CapturableWindowInfo>& windows,
                                               CaptureTarget target,
                                               const std::optional<QString>& frontmostBundleID,
                                               double minWidth = kMinWidth, double minHeight = kMinHeight);

} // namespace MeetingWindowPicker

} // namespace wobblefen
