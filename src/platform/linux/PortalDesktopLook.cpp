#include "platform/linux/PortalDesktopLook.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace wobblefen {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterfaceSettings = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

// Read answers a variant inside a variant; ReadOne and the signal answer one variant.
QVariant unwrap(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PortalDesktopLook::PortalDesktopLook(QObject* parent) : QObject(parent) {
    auto* found = new QFutureWatcher<QString>(this);
    connect(found, &QFutureWatcher<QString>::finished, this, [this, found] {
        found->deleteLater();
        attach(QDBusConnection(found->result()));
    });
    found->setFuture(QtConcurrent::run([] { return QDBusConnection::sessionBus().name(); }));
}

PortalDesktopLook::PortalDesktopLook(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
    attach(bus);
}

void PortalDesktopLook::attach(const QDBusConnection& bus) {
    m_bus = bus;
    if (!m_bus.isConnected())
        return;
    // The slot's QDBusVariant must be a registered type, or the connection is refused.
    qRegisterMetaType<QDBusVariant>();
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kAppearance, kColorScheme, true);
    read(kInterfaceSettings, kEnableAnimations, true);
}

void PortalDesktopLook::read(const QString& nameSpace, const QString& key, bool readOne) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << nameSpace << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, nameSpace, key, readOne](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    if (readOne &&
                        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                        read(nameSpace, key, false);
                    return;
                }
                if (!reply.arguments().isEmpty())
                    store(nameSpace, key, reply.arguments().constFirst());
            });
}

void PortalDesktopLook::onSettingChanged(const QString& nameSpace, const QString& key,
                                         const QDBusVariant& value) {
    store(nameSpace, key, value.variant());
}

void PortalDesktopLook::store(const QString& nameSpace, const QString& key, QVariant value) {
    value = unwrap(std::move(value));
    if (nameSpace == kAppearance && key == kColorScheme) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        if (!ok)
            return;
        m_colorScheme = scheme == 1   ? ColorScheme::PreferDark
                        : scheme == 2 ? ColorScheme::PreferLight
                                      : ColorScheme::NoPreference;
    } else if (nameSpace == kInterfaceSettings && key == kEnableAnimations) {
        if (value.metaType() != QMetaType::fromType<bool>())
            return;
        m_enableAnimations = value.toBool();
    } else {
        return;
    }
    if (m_onChange)
        m_onChange();
}

} // namespace wobblefen
