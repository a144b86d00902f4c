#pragma once

#include "platform/CapturedScreenshot.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

namespace wobblefen {

// One-shot screenshots of what the user is looking at.
class ScreenCapturing {
public:
    virtual ~ScreenCapturing() = default;

    // A screenshot of the current screen or window; refused (ScreenCaptureError::excludedVov)
    // while an application whose bundle identifier is in `excludedBundleIDs` is frontmost, or
    // shows on a display that would be captured. Fails with a ScreenCaptureError, or rarely
    // another error.
    virtual QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) = 0;
};

} // namespace wobblefen
