#pragma once

#include "ui/kit/DynamicColor.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The user's accent colour. The settings keep its raw value in `accentChoice`.
class AccentChoice {
public:
    enum Value { Coral, Lavender, Peach, Mint };

    constexpr AccentChoice(Value value) : m_value(value) {} // NOLINT: implicit like an enum case

    // The case whose raw value equals `rawValue` exactly, else nothing (callers fall back to coral).
    static std::optional<AccentChoice> fromRawValue(const QString& rawValue);
    // The case whose raw value equals `id` exactly, else `Coral`.
    static AccentChoice forID(const QString& id);
    static QList<AccentChoice> allCases();

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // The accent as a two-sided colour; the dark side is the lighter of the two.
    DynamicColor color() const;

    constexpr bool operator==(const AccentChoice&) const = default;

private:
    Value m_value;
};

} // namespace wobblefen
