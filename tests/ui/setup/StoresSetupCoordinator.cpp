#include "StoresSetupCoordinator.h"

#include "account/ActivationURL.h"
#include "support/FakeSecretStore.h"

#include <QDesktopServices>

namespace wobblefen::test {

namespace {

MarketConfig market(const QString& backendBaseUrl) {
    MarketConfig config;
    config.backendBaseUrl = backendBaseUrl;
    return config;
}

} // namespace

StoresSetupCoordinator::StoresSetupCoordinator(const QString& directory,
                                               std::shared_ptr<CalendarDataProviding> calendar,
                                               const Clock& clock, const QString& backendBaseUrl)
    : m_clock(clock),
      m_settings(directory, std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>()), clock),
      m_calendar(directory, std::move(calendar), clock),
      m_auth(directory, &m_network, market(backendBaseUrl),
             std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>())) {
    m_snapshot = m_settings.settings();
    m_authStatus = m_auth.state();
}

QCoro::Task<void> StoresSetupCoordinator::refresh() {
    ++refreshes;
    m_snapshot = m_settings.settings();
    m_authStatus = m_auth.state();
    m_screenCaptureGranted = screenCaptureAnswer;
    m_calendarPermission = m_calendar.authorizationStatus(CalendarEntity::events);
    m_remindersPermission = m_calendar.authorizationStatus(CalendarEntity::reminders);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> StoresSetupCoordinator::updateSettings(std::function<void(VovSettings&)> change) {
    m_settings.update(change);
    co_await refresh();
}

QCoro::Task<void> StoresSetupCoordinator::markOnboardingComplete() {
    ++onboardingMarks;
    m_settings.update([](VovSettings& settings) { settings.hasCompletedOnboarding = true; });
    co_await refresh();
}

QCoro::Task<void> StoresSetupCoordinator::requestScreenCapturePermission() {
    ++screenCaptureRequests;
    m_settings.update([](VovSettings& settings) { settings.screenCaptureRequestedBefore = true; });
    co_await refresh();
}

QCoro::Task<CalendarAccessAnswer> StoresSetupCoordinator::requestCalendarAccess(CalendarEntity entity) {
    CalendarAccessAnswer answer;
    answer.granted = co_await m_calendar.requestAccess(entity);
    answer.unreachable = m_calendar.unreachable(entity);
    co_return answer;
}

SignInOpening StoresSetupCoordinator::openSignIn() {
    const QUrl page = m_auth.beginWebSignIn();
    if (page.isEmpty())
        return {AuthService::kNoAccountServer, {}};
    if (QDesktopServices::openUrl(page))
        return {};
    return {SignInOpening::kNoWebBrowser, page};
}

QCoro::Task<void> StoresSetupCoordinator::signOutAccount() {
    co_await m_auth.logout();
    co_await refresh();
}

QCoro::Task<void> StoresSetupCoordinator::handleAuthHandoff(QString url) {
    if (const auto handoff = ActivationURL::handoff(url))
        co_await m_auth.exchangeHandoff(handoff->code, handoff->state);
    co_await refresh();
}

} // namespace wobblefen::test
