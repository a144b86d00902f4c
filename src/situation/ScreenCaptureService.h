#pragma once

#include "platform/ScreenGrabbing.h"
#include "platform/ScreenCapturing.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// One-shot screenshots: the frontmost application's window when it can be captured, otherwise the
// main display without this program's windows; refused while an excluded application is in front
// (while a window of ours is in front, the application the user was in before it), and refused
// rather than capture the display while an excluded application shows on it. Holds no state
// between captures; the scaling and JPEG encoding run off the GUI thread.
class ScreenCaptureService final : public ScreenCapturing {
public:
    // The last application in front that was not this program, or nothing.
    using LastForeignApplication = std::function<std::optional<FrontmostVov>()>;

    static constexpr int kMaxDimension = 1568;
    static constexpr double kJpegQuality = 0.7;
    static constexpr int kMinSide = 2;

    explicit ScreenCaptureService(std::shared_ptr<ScreenGrabbing> platform,
                                  LastForeignApplication lastForeignApplication = {});

    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) override;

    // The size a capture of `pixels` is taken at: scaled down so its longer side is at most
    // kMaxDimension, each side truncated and at least kMinSide.
    static QSize captureSize(QSize pixels);

    // The image as JPEG, never enlarged, smoothly scaled to opaque RGB so its longer side is at
    // most `maxDimension`, at `quality` (0–1); nothing on failure. Safe on any thread.
    static std::optional<QByteArray> jpegData(const QImage& image, double maxDimension, double quality);

private:
    std::shared_ptr<ScreenGrabbing> m_platform;
    LastForeignApplication m_lastForeignApplication;
};

} // namespace wobblefen
