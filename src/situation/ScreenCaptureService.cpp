#include "situation/ScreenCaptureService.h"

#include "situation/JpegData.h"
#include "platform/ScreenCaptureError.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

// Brings the grab to the capture size (as a capture configured to that size would deliver it)
// and encodes it.
std::optional<QByteArray> encode(const QImage& image, QSize size) {
    if (image.isNull())
        return std::nullopt;
    const QImage sized =
        image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return jpegData(sized, ScreenCaptureService::kMaxDimension, ScreenCaptureService::kJpegQuality);
}

} // namespace

ScreenCaptureService::ScreenCaptureService(std::shared_ptr<ScreenGrabbing> platform,
                                           LastForeignApplication lastForeignApplication)
    : m_platform(std::move(platform)), m_lastForeignApplication(std::move(lastForeignApplication)) {}

QSize ScreenCaptureService::captureSize(QSize pixels) {
    double width = pixels.width();
    double height = pixels.height();
    const double longer = std::max(width, height);
    if (longer > kMaxDimension) {
        // Multiplied before dividing, so the longer side comes out at exactly the limit.
        width = width * kMaxDimension / longer;
        height = height * kMaxDimension / longer;
    }
    return {std::max(int(std::trunc(width)), kMinSide), std::max(int(std::trunc(height)), kMinSide)};
}

std::optional<QByteArray> ScreenCaptureService::jpegData(const QImage& image, double maxDimension,
                                                         double quality) {
    return wobblefen::jpegData(image, maxDimension, quality);
}

QCoro::Task<CapturedScreenshot>
ScreenCaptureService::captureForCurrentContext(QSet<QString> excludedBundleIDs) {
    // The platform is held here, not through `this`, so the capture finishes even if the
    // service goes meanwhile.
    const std::shared_ptr<ScreenGrabbing> platform = m_platform;
    if (!platform->screenCaptureGranted())
        throw ScreenCaptureError::permissionDenied();

    const GrabFrontmost front = platform->frontmost();
    const auto nameOf = [](const std::optional<FrontmostVov>& application) {
        return application && !application->name.isEmpty() ? application->name
                                                           : QStringLiteral("the frontmost app");
    };
    const auto isExcluded = [&excludedBundleIDs](const std::optional<FrontmostVov>& application) {
        return application && !application->bundleIdentifier.isEmpty() &&
               excludedBundleIDs.contains(application->bundleIdentifier);
    };
    const QString appName = nameOf(front.application);
    // Our own window in front (the chat panel, opened by the hot key or holding a turn's tool
    // call): the user is still looking at the application they were in before it.
    std::optional<FrontmostVov> judged = front.application;
    if (front.window && front.window->ours && m_lastForeignApplication) {
        if (std::optional<FrontmostVov> before = m_lastForeignApplication())
            judged = std::move(before);
    }
    if (isExcluded(judged))
        throw ScreenCaptureError::excludedVov(nameOf(judged));

    QImage image;
    QSize size;
    QString label;
    const std::optional<GrabWindow>& window = front.window;
    if (front.application && window && !window->ours && !window->frame.isEmpty()) {
        size = captureSize(window->frame.size());
        const QString title = window->title && !window->title->isEmpty() ? *window->title : appName;
        label = QStringLiteral("window \"") + title + QStringLiteral("\" of ") + appName;
        image = co_await platform->grabWindow(*window);
    } else {
        const std::optional<QSize> display = platform->mainDisplaySize();
        if (!display || display->isEmpty())
            throw ScreenCaptureError::noCaptureTarget();
        // The display shows every window on it: an excluded application's must not be among them.
        if (!excludedBundleIDs.isEmpty()) {
            for (const FrontmostVov& shown : platform->applicationsOnMainDisplay()) {
                if (isExcluded(shown))
                    throw ScreenCaptureError::excludedVovOnScreen(
                        shown.name.isEmpty() ? shown.bundleIdentifier : shown.name);
            }
        }
        size = captureSize(*display);
        label = QStringLiteral("the main display");
        image = co_await platform->grabMainDisplay();
    }

    QFuture<std::optional<QByteArray>> encoding = QtConcurrent::run(encode, std::move(image), size);
    const std::optional<QByteArray> bytes = co_await encoding;
    if (!bytes)
        throw ScreenCaptureError::encodingFailed();
    co_return CapturedScreenshot{*bytes, QStringLiteral("Captured ") + label};
}

} // namespace wobblefen
