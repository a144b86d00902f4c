#pragma once

#include "ui/kit/Appearance.h"
#include "ui/kit/ThemePreference.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wobblefen {

class DesktopLook;

// Gives window roots their appearance from the user's theme preference, and the reduce-motion
// value, and keeps the windows that follow the desktop in step with it. The desktop's appearance
// is its colour scheme where it states one, else the lightness of the default palette's window
// colour; reduce motion is on exactly when the desktop turned animations off.
class DesktopTheme final : public QObject {
    Q_OBJECT
public:
    // `look` may be null (no desktop settings service); it must outlive this object.
    explicit DesktopTheme(DesktopLook* look, QObject* parent = nullptr);
    ~DesktopTheme() override;

    Appearance systemAppearance() const;
    bool reduceMotion() const;

    // Gives `window` the preference's appearance; for `System` the window keeps following the
    // desktop until it is applied again with another preference or destroyed.
    void apply(QWidget* window, ThemePreference preference);

Q_SIGNALS:
    // The desktop's appearance or reduce-motion value changed; windows are already updated.
    void changed();

private:
    void desktopChanged();

    DesktopLook* m_look = nullptr;
    QList<QPointer<QWidget>> m_windows;
    QList<QPointer<QWidget>> m_following;
    Appearance m_lastAppearance = Appearance::Light;
    bool m_lastReduceMotion = false;
};

} // namespace wobblefen
