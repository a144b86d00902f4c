#pragma once

#include "platform/ScreenGrabbing.h"
#include "platform/ScreenCapturing.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>
#include <optional>

namespace wobblefen {

// One-shot screenshots: the frontmost application's window when it can be captured, otherwise the
// main display without this program's windows; refused while an excluded application is in front.
// Holds no state between captures; the scaling and JPEG encoding run off the GUI thread.
class ScreenCaptureService final : public ScreenCapturing {
public:
    static constexpr int kMaxDimension = 1568;
    static constexpr double kJpegQuality = 0.7;
    static constexpr int kMinSide = 2;

    explicit ScreenCaptureService(std::shared_ptr<ScreenGrabbing> platform);

    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) override;

    // The size a capture of `pixels` is taken at: scaled down so its longer side is at most
    // kMaxDimension, each side truncated and at least kMinSide.
    static QSize captureSize(QSize pixels);

    // The image as JPEG, never enlarged, smoothly scaled to opaque RGB so its longer side is at
    // most `maxDimension`, at `quality` (0–1); nothing on failure. Safe on any thread.
    static std::optional<QByteArray> jpegData(const QImage& image, double maxDimension, double quality);

private:
    std::shared_ptr<ScreenGrabbing> m_platform;
};

} // namespace wobblefen
