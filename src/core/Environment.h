#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace wobblefen {

// Process environment as callers pass it to the settings and deployment lookups, so tests can
// hand in their own.
using Environment = QMap<QString, QString>;

Environment processEnvironment();

// The variable's value when it is present with at least one character; values are used as they
// stand, without trimming.
inline std::optional<QString> environmentValue(const Environment& environment, const QString& name) {
    const auto it = environment.constFind(name);
    if (it == environment.constEnd() || it->isEmpty())
        return std::nullopt;
    return *it;
}

} // namespace wobblefen
