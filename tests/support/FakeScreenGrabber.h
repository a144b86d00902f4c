#pragma once

#include "platform/ScreenGrabbing.h"

#include <QColor>
#include <QStringList>

#include <exception>

namespace wobblefen::test {

// A desktop whose permission, frontmost application and window, display size and grabbed images
// the test sets. Grabs return a one-colour image of the window's frame or the display's size
// (or throw the set error). Records the name of every call, in order.
class FakeScreenGrabber final : public ScreenGrabbing {
public:
    bool granted = true;
    GrabFrontmost front;
    std::optional<QSize> displaySize = QSize(1920, 1080);
    // The applications with a window on the main display.
    QList<FrontmostVov> onDisplay;
    QColor colour = Qt::darkCyan;
    // Thrown by the next grab when set.
    std::exception_ptr grabError;
    // Returned by grabs instead of the one-colour image when set.
    std::optional<QImage> image;

    bool screenCaptureGranted() override {
        m_calls << QStringLiteral("granted");
        return granted;
    }
    GrabFrontmost frontmost() override {
        m_calls << QStringLiteral("frontmost");
        return front;
    }
    std::optional<QSize> mainDisplaySize() override {
        m_calls << QStringLiteral("mainDisplaySize");
        return displaySize;
    }
    QList<FrontmostVov> applicationsOnMainDisplay() override {
        m_calls << QStringLiteral("applicationsOnMainDisplay");
        return onDisplay;
    }
    QCoro::Task<QImage> grabWindow(GrabWindow window) override {
        m_calls << QStringLiteral("grabWindow");
        co_return grab(window.frame.size());
    }
    QCoro::Task<QImage> grabMainDisplay() override {
        m_calls << QStringLiteral("grabMainDisplay");
        co_return grab(displaySize.value_or(QSize()));
    }

    const QStringList& calls() const { return m_calls; }

private:
    QImage grab(QSize size) {
        if (auto error = std::exchange(grabError, nullptr))
            std::rethrow_exception(error);
        if (image)
            return *image;
        QImage filled(size, QImage::Format_RGB32);
        filled.fill(colour);
        return filled;
    }

    QStringList m_calls;
};

} // namespace wobblefen::test
