// The desktop's colour scheme and animation setting read from a settings portal on a private
// session bus, followed through its change signal; a missing portal leaves both absent.
#include "platform/linux/PortalDesktopLook.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kInterface = "org.freedesktop.portal.Settings";

// The portal's Settings interface, served from its own bus connection.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // `withReadOne` false stands in for older portals that only have Read.
    explicit FakePortal(bool withReadOne) : m_withReadOne(withReadOne) {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    }
    ~FakePortal() override {
        m_bus.unregisterObject(kPath);
        m_bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    bool start() {
        return m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(kService);
    }
    void set(const QString& nameSpace, const QString& key, const QVariant& value) {
        m_values[nameSpace + u'/' + key] = value;
    }
    void change(const QString& nameSpace, const QString& key, const QVariant& value) {
        set(nameSpace, key, value);
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
        if (!m_withReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
            return {};
        }
        return lookup(nameSpace, key);
    }
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        const QDBusVariant inner = lookup(nameSpace, key);
        return QDBusVariant(QVariant::fromValue(inner));
    }

private:
    QDBusVariant lookup(const QString& nameSpace, const QString& key) {
        const auto found = m_values.constFind(nameSpace + u'/' + key);
        if (found == m_values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("not found"));
            return {};
        }
        return QDBusVariant(*found);
    }

    bool m_withReadOne;
    QDBusConnection m_bus{QString()};
    QMap<QString, QVariant> m_values;
};

struct Watched {
    PortalDesktopLook look;
    int changes = 0;
    Watched() {
        look.setOnChange([this] { ++changes; });
    }
};

TEST(PortalDesktopLook, ReadsBothSettingsAndFollowsChanges) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    FakePortal portal(true);
    portal.set("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)));
    portal.set("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(portal.start());

    Watched watched;
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.changes == 2; }, 5000));
    EXPECT_EQ(watched.look.colorScheme(), DesktopLook::ColorScheme::PreferDark);
    EXPECT_EQ(watched.look.enableAnimations(), true);

    portal.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.changes == 3; }, 5000));
    EXPECT_EQ(watched.look.colorScheme(), DesktopLook::ColorScheme::PreferLight);

    portal.change("org.gnome.desktop.interface", "enable-animations", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.changes == 4; }, 5000));
    EXPECT_EQ(watched.look.enableAnimations(), false);

    // Settings the look does not follow change nothing.
    portal.change("org.gnome.desktop.interface", "gtk-theme", QString("Adwaita"));
    portal.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.changes == 5; }, 5000));
    EXPECT_EQ(watched.look.colorScheme(), DesktopLook::ColorScheme::NoPreference);
}

TEST(PortalDesktopLook, FallsBackToReadOnOlderPortals) {
    FakePortal portal(false);
    portal.set("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)));
    ASSERT_TRUE(portal.start());
    Watched watched;
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.changes == 1; }, 5000));
    EXPECT_EQ(watched.look.colorScheme(), DesktopLook::ColorScheme::PreferDark);
    // The animation setting is unknown to this portal: it stays absent.
    QTest::qWait(100);
    EXPECT_FALSE(watched.look.enableAnimations());
}

TEST(PortalDesktopLook, WithoutAPortalBothStayAbsent) {
    Watched watched;
    QTest::qWait(200);
    EXPECT_EQ(watched.changes, 0);
    EXPECT_FALSE(watched.look.colorScheme());
    EXPECT_FALSE(watched.look.enableAnimations());
}

} // namespace
} // namespace wobblefen

#include "PortalDesktopLookTest.moc"
