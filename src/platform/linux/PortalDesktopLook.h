#pragma once

#include "platform/DesktopLook.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace wobblefen {

// The desktop's look from the freedesktop settings portal on the session bus:
// `org.freedesktop.appearance color-scheme` and `org.gnome.desktop.interface enable-animations`,
// read once without blocking and followed through the portal's SettingChanged signal. Without a
// bus or a portal both values stay absent.
class PortalDesktopLook final : public QObject, public DesktopLook {
    Q_OBJECT
public:
    // On the session bus, found off the GUI thread: without a bus in the environment, finding one
    // can mean starting a helper program, which must not hold up the pet's first frame.
    explicit PortalDesktopLook(QObject* parent = nullptr);
    explicit PortalDesktopLook(const QDBusConnection& bus, QObject* parent = nullptr);

    std::optional<ColorScheme> colorScheme() const override { return m_colorScheme; }
    std::optional<bool> enableAnimations() const override { return m_enableAnimations; }
    void setOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    // Follows and reads the settings on `bus`, once it is found.
    void attach(const QDBusConnection& bus);
    // Asks with ReadOne, and with the older Read where the portal lacks it.
    void read(const QString& nameSpace, const QString& key, bool readOne);
    void store(const QString& nameSpace, const QString& key, QVariant value);

    QDBusConnection m_bus{QString()};
    std::optional<ColorScheme> m_colorScheme;
    std::optional<bool> m_enableAnimations;
    std::function<void()> m_onChange;
};

} // namespace wobblefen
