#pragma once

#include "ui/setup/SetupCoordinator.h"

#include "account/AuthService.h"
#include "integrations/CalendarService.h"
#include "records/KeychainHelper.h"
#include "records/SettingsStore.h"

#include <QNetworkAccessManager>

#include <memory>

namespace wobblefen::test {

// The setup assistant's coordinator over the app's real stores in a data folder: the settings
// store (settings.json), the calendar service over the given calendar store, and the account
// service against the given backend. Screen recording is a switch the test flips, as the
// permission provider's answer.
class StoresSetupCoordinator final : public SetupCoordinator {
    Q_OBJECT
public:
    StoresSetupCoordinator(const QString& directory, std::shared_ptr<CalendarDataProviding> calendar,
                           const Clock& clock, const QString& backendBaseUrl = QString());

    VovSettings settingsSnapshot() const override { return m_snapshot; }
    AuthState authStatus() const override { return m_authStatus; }
    bool screenCaptureGranted() const override { return m_screenCaptureGranted; }
    PermissionState calendarPermission() const override { return m_calendarPermission; }
    PermissionState remindersPermission() const override { return m_remindersPermission; }
    bool canOpenScreenCaptureSettings() const override { return hasScreenCaptureSettings; }
    MemeLibrary* memeLibrary() const override { return nullptr; }
    const Clock& clock() const override { return m_clock; }

    QCoro::Task<void> refresh() override;
    QCoro::Task<void> updateSettings(std::function<void(VovSettings&)> change) override;
    QCoro::Task<void> markOnboardingComplete() override;
    QCoro::Task<void> requestScreenCapturePermission() override;
    void openScreenCaptureSettings() override { ++screenSettingsOpened; }
    QCoro::Task<CalendarAccessAnswer> requestCalendarAccess(CalendarEntity entity) override;
    SignInOpening openSignIn() override;
    QCoro::Task<void> signOutAccount() override;

    // The browser's hand-off URL, as the application passes it on.
    QCoro::Task<void> handleAuthHandoff(QString url);

    SettingsStore& settings() { return m_settings; }
    AuthService& auth() { return m_auth; }

    // The permission provider's answers.
    bool screenCaptureAnswer = false;
    bool hasScreenCaptureSettings = true;

    int refreshes = 0;
    int screenCaptureRequests = 0;
    int screenSettingsOpened = 0;
    int onboardingMarks = 0;

private:
    const Clock& m_clock;
    QNetworkAccessManager m_network;
    SettingsStore m_settings;
    CalendarService m_calendar;
    AuthService m_auth;

    VovSettings m_snapshot;
    AuthState m_authStatus;
    bool m_screenCaptureGranted = false;
    PermissionState m_calendarPermission = PermissionState::notRequested;
    PermissionState m_remindersPermission = PermissionState::notRequested;
};

} // namespace wobblefen::test
