#pragma once

#include "platform/CalendarEntity.h"
#include "ui/setup/SetupCoordinator.h"
#include "ui/setup/SetupStepPage.h"

#include <QMap>

class QPushButton;

namespace wobblefen {

class StampedButton;

// The fifth step: screen recording, and read access to the calendar and the reminders, each with
// its state as last published and a way to ask for it. Nothing here is needed to go on.
class SetupPermissionsStep final : public SetupStepPage {
    Q_OBJECT
public:
    explicit SetupPermissionsStep(SetupCoordinator& coordinator, QWidget* parent = nullptr);

    void sync() override;

    SetupStatusLabel* screenStatus() const { return m_screenStatus; }
    SetupStatusLabel* calendarStatus() const { return m_calendarStatus; }
    SetupStatusLabel* remindersStatus() const { return m_remindersStatus; }
    StampedButton* enableScreenButton() const { return m_enableScreen; }
    QPushButton* openSettingsButton() const { return m_openSettings; }
    QPushButton* requestButton(CalendarEntity entity) const {
        return entity == CalendarEntity::events ? m_requestCalendar : m_requestReminders;
    }
    // Says which kinds could not be had because the calendar store could not be reached.
    KitLabel* unreachableNote() const { return m_unreachableNote; }

private:
    QWidget* calendarRow(const QString& text, CalendarEntity entity, SetupStatusLabel*& status,
                         QPushButton*& button, QWidget* parent);
    void requestAccess(CalendarEntity entity);
    void showAnswer(CalendarEntity entity, const CalendarAccessAnswer& answer);
    void showUnreachable();
    void requestScreenCapture();

    SetupStatusLabel* m_screenStatus = nullptr;
    StampedButton* m_enableScreen = nullptr;
    QPushButton* m_openSettings = nullptr;
    SetupStatusLabel* m_calendarStatus = nullptr;
    SetupStatusLabel* m_remindersStatus = nullptr;
    QPushButton* m_requestCalendar = nullptr;
    QPushButton* m_requestReminders = nullptr;
    KitLabel* m_unreachableNote = nullptr;
    // The store's message per kind whose last request could not reach it.
    QMap<CalendarEntity, QString> m_unreachable;
};

} // namespace wobblefen
