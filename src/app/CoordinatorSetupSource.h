#pragma once

#include "ui/setup/SetupCoordinator.h"

namespace wobblefen {

class VovCoordinator;

// The setup assistant's view of the running coordinator: its published state, and the few
// operations the steps ask for, each refreshing the published state when done.
class CoordinatorSetupSource final : public SetupCoordinator {
    Q_OBJECT
public:
    explicit CoordinatorSetupSource(VovCoordinator& coordinator, QObject* parent = nullptr);

    VovSettings settingsSnapshot() const override;
    AuthState authStatus() const override;
    bool screenCaptureGranted() const override;
    PermissionState calendarPermission() const override;
    PermissionState remindersPermission() const override;
    bool canOpenScreenCaptureSettings() const override;
    MemeLibrary* memeLibrary() const override;
    const Clock& clock() const override;

    QCoro::Task<void> refresh() override;
    QCoro::Task<void> updateSettings(std::function<void(VovSettings&)> change) override;
    QCoro::Task<void> markOnboardingComplete() override;
    QCoro::Task<void> requestScreenCapturePermission() override;
    void openScreenCaptureSettings() override;
    QCoro::Task<CalendarAccessAnswer> requestCalendarAccess(CalendarEntity entity) override;
    SignInOpening openSignIn() override;
    QCoro::Task<void> signOutAccount() override;

private:
    VovCoordinator& m_coordinator;
};

} // namespace wobblefen
