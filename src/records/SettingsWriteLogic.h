#pragma once

#include "core/JSONValue.h"
#include "records/VovSettings.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// Why the assistant's change of a setting was refused; the text is shown in the chat.
struct SettingsWriteError {
    QString reason;

    bool operator==(const SettingsWriteError&) const = default;
};

// A written change's one-line summary ("key → value"), or the refusal.
struct SettingsWriteResult {
    QString summary;
    std::optional<SettingsWriteError> error;

    bool ok() const { return !error; }
    bool operator==(const SettingsWriteResult&) const = default;
};

// The settings the model may change, the values it may give them, and how a change is written.
namespace SettingsWriteLogic {

// Every key the model may name, in their declared order.
const QStringList& allowedKeys();

// The refusal reason, or nothing when the change is acceptable for `current`.
std::optional<QString> validate(const QString& key, const JSONValue& value, const VovSettings& current);

// Checks the change against `settings` and, when acceptable, writes it with its clamps and
// returns the summary; a refused change leaves `settings` untouched.
SettingsWriteResult apply(const QString& key, const JSONValue& value, VovSettings& settings);

// Whether `current` already holds what the change asks for, as written, apart from what the write
// makes up anew each time (the ids of data sources). False for a change `apply` refuses.
bool holds(const QString& key, const JSONValue& value, const VovSettings& current);

} // namespace SettingsWriteLogic

} // namespace wobblefen
