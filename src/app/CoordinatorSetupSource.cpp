#include "app/CoordinatorSetupSource.h"

#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "integrations/CalendarService.h"
#include "platform/PermissionProviding.h"
#include "records/SettingsStore.h"

#include <QPointer>

namespace wobblefen {

CoordinatorSetupSource::CoordinatorSetupSource(VovCoordinator& coordinator, QObject* parent)
    : SetupCoordinator(parent), m_coordinator(coordinator) {
    // Every row the steps show republishes through one of these.
    for (auto signal : {&VovCoordinator::settingsSnapshotChanged, &VovCoordinator::authStatusChanged,
                        &VovCoordinator::capturePermissionsChanged, &VovCoordinator::calendarStateChanged})
        connect(&coordinator, signal, this, &SetupCoordinator::changed);
}

VovSettings CoordinatorSetupSource::settingsSnapshot() const {
    return m_coordinator.settingsSnapshot();
}

AuthState CoordinatorSetupSource::authStatus() const {
    return m_coordinator.authStatus();
}

bool CoordinatorSetupSource::screenCaptureGranted() const {
    return m_coordinator.screenCaptureGranted();
}

PermissionState CoordinatorSetupSource::calendarPermission() const {
    return m_coordinator.calendarPermission();
}

PermissionState CoordinatorSetupSource::remindersPermission() const {
    return m_coordinator.remindersPermission();
}

bool CoordinatorSetupSource::canOpenScreenCaptureSettings() const {
    return m_coordinator.permissions().hasScreenCaptureSettings();
}

MemeLibrary* CoordinatorSetupSource::memeLibrary() const {
    return &m_coordinator.memeLibrary();
}

const Clock& CoordinatorSetupSource::clock() const {
    return m_coordinator.clock();
}

QCoro::Task<void> CoordinatorSetupSource::refresh() {
    m_coordinator.refresh();
    co_return;
}

QCoro::Task<void> CoordinatorSetupSource::updateSettings(std::function<void(VovSettings&)> change) {
    m_coordinator.settings().update(change);
    m_coordinator.refresh();
    co_return;
}

QCoro::Task<void> CoordinatorSetupSource::markOnboardingComplete() {
    return m_coordinator.markOnboardingComplete();
}

QCoro::Task<void> CoordinatorSetupSource::requestScreenCapturePermission() {
    return m_coordinator.requestScreenCapturePermission();
}

void CoordinatorSetupSource::openScreenCaptureSettings() {
    m_coordinator.permissions().openScreenCaptureSettings();
}

QCoro::Task<CalendarAccessAnswer> CoordinatorSetupSource::requestCalendarAccess(CalendarEntity entity) {
    QPointer<CoordinatorSetupSource> self(this);
    CalendarAccessAnswer answer;
    try {
        answer.granted = co_await m_coordinator.calendar().requestAccess(entity);
    } catch (const std::exception& error) {
        rurezLog(QStringLiteral("calendar access request failed"), QString::fromUtf8(error.what()));
    }
    if (self) {
        answer.unreachable = m_coordinator.calendar().unreachable(entity);
        m_coordinator.refresh();
    }
    co_return answer;
}

SignInOpening CoordinatorSetupSource::openSignIn() {
    return m_coordinator.openSignIn();
}

QCoro::Task<void> CoordinatorSetupSource::signOutAccount() {
    co_await m_coordinator.signOutAccount();
}

} // namespace wobblefen
