#include "ui/kit/SettledHide.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace wobblefen {

namespace {

// Several frames of a compositor at 60 Hz, short enough to go unseen.
constexpr int kSettleMs = 100;

bool onWayland() {
    static const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return wayland;
}

} // namespace

void hideOnceSettled(QWidget* window, std::function<bool()> wanted, std::function<void()> hidden) {
    if (!window)
        return;
    if (!onWayland()) {
        window->hide();
        if (hidden)
            hidden();
        return;
    }
    // No new frame is asked for while the last one comes back.
    window->setUpdatesEnabled(false);
    QPointer<QWidget> guard(window);
    QTimer::singleShot(kSettleMs, window, [guard, wanted = std::move(wanted), hidden = std::move(hidden)] {
        if (!guard)
            return;
        const bool hide = !wanted || wanted();
        if (hide)
            guard->hide();
        guard->setUpdatesEnabled(true);
        if (hide && hidden)
            hidden();
    });
}

} // namespace wobblefen
