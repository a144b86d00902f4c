#pragma once

#include <QString>

namespace wobblefen::ActionAutonomy {

// Action classes: the keys of VovSettings::actionConfirmations. Which of them wait for the user is
// the write gate's decision (actions/WriteGate.h).
inline const QString kCalendarWrite = QStringLiteral("calendar_write");
inline const QString kReminderWrite = QStringLiteral("reminder_write");
inline const QString kSettingsChange = QStringLiteral("settings_change");
inline const QString kMemoryForget = QStringLiteral("memory_forget");

} // namespace wobblefen::ActionAutonomy
