// URLs handed to the app: the sign-in hand-off of the app's own scheme, from a later launch over
// the one-app socket or from the launch itself, and the "Sign in" alert that tells how it went.
#include "app/VovDelegate.h"

#include "account/ActivationURL.h"
#include "account/AuthService.h"
#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "records/SettingsStore.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/PlainText.h"

#include <QMessageBox>
#include <QPushButton>

namespace wobblefen {

using namespace Qt::StringLiterals;

void VovDelegate::openURLs(const QStringList& urls) {
    if (urls.isEmpty())
        return;
    const QUrl url(urls.constFirst());
    if (m_coordinator)
        handleDeepLink(url);
    else
        m_pendingActivationURL = url; // the launch handles the latest one
}

void VovDelegate::handleInstanceMessage(const QStringList& arguments) {
    if (arguments.isEmpty())
        applicationShouldHandleReopen();
    else
        openURLs(arguments);
}

void VovDelegate::handleDeepLink(const QUrl& url) {
    const std::optional<AuthHandoff> handoff = ActivationURL::handoff(url);
    // Only the answer to a sign-in started here, in the last ten minutes and not answered yet:
    // any page can open such a URL to sign the user in to someone else's account.
    if (!handoff || !m_coordinator || !m_coordinator->auth().awaitsHandoff(handoff->state)) {
        // The code stays out of the log.
        rurezLog(u"ignoring unhandled URL"_s, url.scheme() + u"://"_s + url.host());
        return;
    }
    QCoro::connect(handleAuthHandoff(handoff->code, handoff->state), this, [] {});
}

QCoro::Task<void> VovDelegate::handleAuthHandoff(QString code, QString state) {
    QPointer<VovDelegate> self(this);
    const QString status = co_await m_coordinator->handleAuthHandoff(code, state);
    if (!self || !m_coordinator)
        co_return;
    if (!m_coordinator->settings().settings().hasCompletedOnboarding)
        showSetupAssistant();
    // Over the setup window when it is open, so the two come forward together.
    QWidget* over = m_setupWindow && m_setupWindow->isVisible() ? m_setupWindow.data() : nullptr;
    auto* alert = new QMessageBox(over);
    alert->setObjectName(u"signInAlert"_s);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(u"Sign in"_s);
    alert->setIcon(QMessageBox::Information);
    alert->setText(u"Sign in"_s);
    alert->setInformativeText(status);
    // The status may carry the backend's own words.
    showPlainTexts(alert);
    alert->addButton(QMessageBox::Ok)->setObjectName(u"signInAlertOK"_s);
    m_theme->apply(alert, m_themePreference);
    alert->open();
    alert->raise();
    alert->activateWindow();
}

} // namespace wobblefen
