#pragma once

#include "records/VovSettings.h"

#include <QMap>
#include <QSet>
#include <QString>

namespace wobblefen::ActionAutonomy {

// Action classes: the keys of VovSettings::actionConfirmations.
inline const QString kCalendarWrite = QStringLiteral("calendar_write");
inline const QString kReminderWrite = QStringLiteral("reminder_write");
inline const QString kSettingsChange = QStringLiteral("settings_change");
inline const QString kMemoryForget = QStringLiteral("memory_forget");

// Classes that wait for the user whatever "Allow always" says.
const QSet<QString>& alwaysConfirm();

// True when a change of this class must wait for the user: always for the classes above, for
// every class while the map is empty, and for a class the map does not name.
bool requiresConfirmation(const QString& actionClass, const QMap<QString, bool>& confirmations);
bool requiresConfirmation(const QString& actionClass, const VovSettings& settings);

} // namespace wobblefen::ActionAutonomy
