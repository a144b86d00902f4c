#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The settings pages, in the order the settings window's sidebar lists them.
class SettingsCategory {
public:
    enum Value { appearance, companion, connections, memoryPrivacy, account, advanced };

    constexpr SettingsCategory(Value value) : m_value(value) {} // NOLINT: implicit like an enum case

    // The case whose raw value equals `rawValue` exactly (case-sensitive), else nothing.
    static std::optional<SettingsCategory> fromRawValue(const QString& rawValue);
    static QList<SettingsCategory> allCases();

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString title() const;
    // The symbol shown before the title in the sidebar.
    QString systemImage() const;

    constexpr bool operator==(const SettingsCategory&) const = default;

private:
    Value m_value;
};

} // namespace wobblefen
