#pragma once

#include "platform/CalendarEntity.h"
#include "ui/settings/SettingsForm.h"

#include <functional>

class QLineEdit;
class QPushButton;

namespace wobblefen {

class KitLabel;
struct VovSettings;
class SettingsViewState;
class StatusPill;
class ToggleSwitch;
class VovCoordinator;

// The Connections page: the Canvas connection, then the calendar, reminders and screen access with
// the calendar and reminders syncs. It keeps no state: the Canvas fields and result are the
// settings window's, the rest is the published coordinator state, which the page asks to be
// refreshed each time it comes on screen. The switches show the published settings and write one
// flag each; none starts a sync.
//
// On this desktop, calendar and reminders access is the user's consent in the app, so their
// second button withdraws that consent; screen capture needs no permission, and its row has no
// second button where the desktop has no settings page for it.
class ConnectionsSettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    // `connectCanvas` and `disconnectCanvas` are the settings window's operations.
    ConnectionsSettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                            std::function<void()> connectCanvas, std::function<void()> disconnectCanvas,
                            QWidget* parent = nullptr);

    // One permission row: the pill for each state and the two buttons.
    struct PermissionRow {
        StatusPill* allowed = nullptr;
        StatusPill* notAllowed = nullptr;
        // While a consent given earlier waits for the store's first answer.
        StatusPill* checking = nullptr;
        QPushButton* request = nullptr;
        QPushButton* manage = nullptr;
    };

    // ---- what the controls do ----
    // "Allow access": asks, then refreshes.
    void requestAccess(CalendarEntity entity);
    void requestScreenCapture();
    // Takes back the consent to one kind, then refreshes.
    void withdrawAccess(CalendarEntity entity);

    const PermissionRow& calendarRow() const { return m_calendarRow; }
    const PermissionRow& remindersRow() const { return m_remindersRow; }
    const PermissionRow& screenRow() const { return m_screenRow; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildCanvas();
    void buildCalendar(CalendarEntity entity);
    void buildScreenAccess();
    PermissionRow permissionRow(const QString& prefix, SettingsSection* section,
                                std::function<void()> request, std::function<void()> manage);
    static void showPermission(const PermissionRow& row, bool granted, bool checking = false);
    ToggleSwitch* settingsToggle(const QString& label, const QString& objectName,
                                 std::function<void(VovSettings&, bool)> write, QWidget* parent);
    // Shows the window's Canvas state, the published settings and permissions.
    void syncCanvas();
    void syncSnapshot();
    void syncPermissions();

    VovCoordinator& m_coordinator;
    SettingsViewState& m_state;
    std::function<void()> m_connectCanvas;
    std::function<void()> m_disconnectCanvas;

    StatusPill* m_canvasConnected = nullptr;
    StatusPill* m_canvasNotConnected = nullptr;
    QPushButton* m_syncNow = nullptr;
    QPushButton* m_disconnect = nullptr;
    QWidget* m_connectForm = nullptr;
    QLineEdit* m_urlField = nullptr;
    QLineEdit* m_tokenField = nullptr;
    QPushButton* m_connect = nullptr;
    QWidget* m_connectedRows = nullptr;
    ToggleSwitch* m_canvasSync = nullptr;
    ToggleSwitch* m_canvasReminders = nullptr;
    KitLabel* m_lastSync = nullptr;
    KitLabel* m_canvasMessage = nullptr;

    PermissionRow m_calendarRow;
    PermissionRow m_remindersRow;
    PermissionRow m_screenRow;
    ToggleSwitch* m_calendarSync = nullptr;
    ToggleSwitch* m_remindersSync = nullptr;
};

} // namespace wobblefen
