#pragma once

#include "core/JSONValue.h"

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// One setting the assistant proposes to change; which keys and values it may give are decided by
// SettingsWriteLogic. Read strictly, except that a null value is the null JSON value.
struct ProposedSettingsChange {
    QString key;
    JSONValue value;

    bool operator==(const ProposedSettingsChange&) const = default;

    static ProposedSettingsChange fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
