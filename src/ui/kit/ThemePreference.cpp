#include "ui/kit/ThemePreference.h"

namespace wobblefen {

std::optional<ThemePreference> ThemePreference::fromRawValue(const QString& rawValue) {
    for (ThemePreference preference : allCases()) {
        if (preference.rawValue() == rawValue)
            return preference;
    }
    return std::nullopt;
}

ThemePreference ThemePreference::forID(const QString& id) {
    return fromRawValue(id).value_or(System);
}

QList<ThemePreference> ThemePreference::allCases() {
    return {System, Light, Dark};
}

QString ThemePreference::rawValue() const {
    switch (m_value) {
    case System:
        return QStringLiteral("system");
    case Light:
        return QStringLiteral("light");
    case Dark:
        return QStringLiteral("dark");
    }
    return {};
}

QString ThemePreference::displayName() const {
    switch (m_value) {
    case System:
        return QStringLiteral("System");
    case Light:
        return QStringLiteral("Light");
    case Dark:
        return QStringLiteral("Dark");
    }
    return {};
}

std::optional<Appearance> ThemePreference::appearance() const {
    switch (m_value) {
    case System:
        return std::nullopt;
    case Light:
        return Appearance::Light;
    case Dark:
        return Appearance::Dark;
    }
    return std::nullopt;
}

} // namespace wobblefen
