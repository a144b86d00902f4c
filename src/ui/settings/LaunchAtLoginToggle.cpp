#include "ui/settings/LaunchAtLoginToggle.h"

#include "platform/LoginItems.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ToggleSwitch.h"

#include <QVBoxLayout>

namespace wobblefen {

LaunchAtLoginToggle::LaunchAtLoginToggle(LoginItems& loginItems, QWidget* parent)
    : QWidget(parent), m_loginItems(loginItems) {
    setObjectName(QStringLiteral("launchAtLoginToggle"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_switch = new ToggleSwitch(QStringLiteral("Launch Wobblefen at login"), this);
    m_switch->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    column->addWidget(m_switch, 0, Qt::AlignLeft);
    m_note = new KitLabel(QString(), RevizUvera::onBackgroundSoft(), DormFonts::system(11), this);
    m_note->setObjectName(QStringLiteral("launchAtLoginNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    column->addWidget(m_note);
    connect(m_switch, &QAbstractButton::clicked, this, [this] { setLaunchAtLogin(!m_enabled); });
}

void LaunchAtLoginToggle::refresh() {
    const LoginItemStatus status = m_loginItems.status();
    m_enabled = status == LoginItemStatus::enabled;
    m_needsApproval = status == LoginItemStatus::requiresApproval;
    showState();
}

void LaunchAtLoginToggle::setLaunchAtLogin(bool on) {
    m_errorMessage.reset();
    try {
        if (on)
            m_loginItems.registerItem();
        else
            m_loginItems.unregisterItem();
    } catch (const Error& error) {
        m_errorMessage = kErrorPrefix + error.description();
    } catch (const std::exception& error) {
        m_errorMessage = kErrorPrefix + QString::fromUtf8(error.what());
    }
    refresh();
}

void LaunchAtLoginToggle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void LaunchAtLoginToggle::showState() {
    m_switch->setOn(m_enabled);
    // The approval hint wins over an error.
    if (m_needsApproval) {
        m_note->setColor(RevizUvera::onBackgroundSoft());
        m_note->setText(kApprovalHint);
        m_note->show();
    } else if (m_errorMessage) {
        m_note->setColor(RevizUvera::error());
        m_note->setText(*m_errorMessage);
        m_note->show();
    } else {
        m_note->clear();
        m_note->hide();
    }
}

} // namespace wobblefen
