// The account: the browser sign-in's hand-off, the start-up check of a stored session, opening the
// sign-in page and signing out. Each keeps the published account equal to the service's.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "account/SyncService.h"
#include "core/Log.h"

#include <QDesktopServices>
#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

void VovCoordinator::publishAuthStatus() {
    if (m_published.authStatus == m_services.auth->state())
        return;
    m_published.authStatus = m_services.auth->state();
    Q_EMIT authStatusChanged();
}

QCoro::Task<QString> VovCoordinator::handleAuthHandoff(QString code, QString state) {
    QPointer<VovCoordinator> self(this);
    const AuthService::Result exchanged = co_await m_services.auth->exchangeHandoff(code, state);
    if (!self)
        co_return exchanged.ok() ? u"signed in"_s : exchanged.error->description();
    if (!exchanged.ok()) {
        refresh(m_clock->now());
        co_return exchanged.error->description();
    }
    // The full account (e-mail, providers); a failure here is the service's to record.
    co_await m_services.auth->refreshFromServer();
    if (!self)
        co_return u"signed in"_s;
    // The last sync run's refusal of the old session is not this session's.
    if (m_services.auth->isSignedIn())
        m_services.sync->forgetRefusedSession();
    refresh(m_clock->now());
    // Told from the state after the follow-up: a session the backend already calls expired was
    // cleared by it, and is no sign-in.
    const AuthState& after = m_services.auth->state();
    if (!after.isSignedIn())
        co_return AuthError::sessionExpired().description();
    if (after.email && !after.email->isEmpty())
        co_return u"signed in as "_s + *after.email;
    co_return u"signed in"_s;
}

QCoro::Task<void> VovCoordinator::refreshAccountStatus() {
    QPointer<VovCoordinator> self(this);
    const std::optional<QString> token = co_await m_services.auth->sessionToken();
    if (!self)
        co_return;
    if (token) {
        const AuthService::Result refreshed = co_await m_services.auth->refreshFromServer();
        if (!self)
            co_return;
        // An expired session has been cleared by the service; that needs no line.
        if (!refreshed.ok() && refreshed.error->kind() != AuthError::Kind::sessionExpired)
            rurezLog(u"account refresh failed"_s, refreshed.error->description());
    }
    publishAuthStatus();
}

SignInOpening VovCoordinator::openSignIn() {
    const QUrl page = m_services.auth->beginWebSignIn();
    if (page.isEmpty())
        return {AuthService::kNoAccountServer, {}};
    if (QDesktopServices::openUrl(page))
        return {};
    // No browser to hand it to (the desktop only logs that): the person opens it, and the sign-in
    // begun for it waits for the hand-off as it would from the browser.
    return {SignInOpening::kNoWebBrowser, page};
}

QCoro::Task<QString> VovCoordinator::signOutAccount() {
    QPointer<VovCoordinator> self(this);
    // The backend is told when a token exists; whatever it answers, the session ends here.
    co_await m_services.auth->logout();
    if (self)
        refresh(m_clock->now());
    co_return u"signed out"_s;
}

} // namespace wobblefen
