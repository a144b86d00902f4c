#pragma once

#include "ui/kit/Appearance.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The user's choice of appearance. The settings keep its raw value in `themePreference`.
class ThemePreference {
public:
    enum Value { System, Light, Dark };

    constexpr ThemePreference(Value value) : m_value(value) {} // NOLINT: implicit like an enum case

    // The case whose raw value equals `rawValue` exactly, else nothing.
    static std::optional<ThemePreference> fromRawValue(const QString& rawValue);
    // The case whose raw value equals `id` exactly, else `System`.
    static ThemePreference forID(const QString& id);
    static QList<ThemePreference> allCases();

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // The appearance to give the windows; nothing for `System`, where they follow the desktop.
    std::optional<Appearance> appearance() const;

    constexpr bool operator==(const ThemePreference&) const = default;

private:
    Value m_value;
};

} // namespace wobblefen
