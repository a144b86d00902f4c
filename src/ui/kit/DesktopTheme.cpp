#include "ui/kit/DesktopTheme.h"

#include "platform/DesktopLook.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QApplication>

namespace wobblefen {

DesktopTheme::DesktopTheme(DesktopLook* look, QObject* parent) : QObject(parent), m_look(look) {
    if (m_look) {
        QPointer<DesktopTheme> self(this);
        m_look->setOnChange([self] {
            if (self)
                self->desktopChanged();
        });
    }
    // Without a stated colour scheme the desktop's palette decides, so follow its changes too.
    // Through the signal rather than an event filter on the application, which every event of
    // every object would pass through (the pet's frame ticks included), all day long.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(qGuiApp, &QGuiApplication::paletteChanged, this, &DesktopTheme::desktopChanged);
    QT_WARNING_POP
    m_lastAppearance = systemAppearance();
    m_lastReduceMotion = reduceMotion();
}

DesktopTheme::~DesktopTheme() {
    if (m_look)
        m_look->setOnChange({});
}

Appearance DesktopTheme::systemAppearance() const {
    const auto scheme = m_look ? m_look->colorScheme() : std::nullopt;
    if (scheme == DesktopLook::ColorScheme::PreferDark)
        return Appearance::Dark;
    if (scheme == DesktopLook::ColorScheme::PreferLight)
        return Appearance::Light;
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark
                                                                             : Appearance::Light;
}

bool DesktopTheme::reduceMotion() const {
    const auto animations = m_look ? m_look->enableAnimations() : std::nullopt;
    return animations.has_value() && !*animations;
}

void DesktopTheme::apply(QWidget* window, ThemePreference preference) {
    m_windows.removeAll(nullptr);
    m_following.removeAll(nullptr);
    if (!m_windows.contains(window))
        m_windows.append(window);
    m_following.removeAll(window);

    const auto explicitAppearance = preference.appearance();
    if (!explicitAppearance)
        m_following.append(window);
    ThemeEnvironment::setReduceMotion(window, reduceMotion());
    ThemeEnvironment::setAppearance(window, explicitAppearance.value_or(systemAppearance()));
}

void DesktopTheme::desktopChanged() {
    const Appearance appearance = systemAppearance();
    const bool motion = reduceMotion();
    if (appearance == m_lastAppearance && motion == m_lastReduceMotion)
        return;
    m_lastAppearance = appearance;
    m_lastReduceMotion = motion;
    m_windows.removeAll(nullptr);
    m_following.removeAll(nullptr);
    for (const QPointer<QWidget>& window : std::as_const(m_windows)) {
        ThemeEnvironment::setReduceMotion(window, motion);
        if (m_following.contains(window))
            ThemeEnvironment::setAppearance(window, appearance);
    }
    Q_EMIT changed();
}

} // namespace wobblefen
