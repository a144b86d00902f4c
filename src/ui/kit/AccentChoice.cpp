#include "ui/kit/AccentChoice.h"

namespace wobblefen {

std::optional<AccentChoice> AccentChoice::fromRawValue(const QString& rawValue) {
    for (AccentChoice choice : allCases()) {
        if (choice.rawValue() == rawValue)
            return choice;
    }
    return std::nullopt;
}

AccentChoice AccentChoice::forID(const QString& id) {
    return fromRawValue(id).value_or(Coral);
}

QList<AccentChoice> AccentChoice::allCases() {
    return {Coral, Lavender, Peach, Mint};
}

QString AccentChoice::rawValue() const {
    switch (m_value) {
    case Coral:
        return QStringLiteral("coral");
    case Lavender:
        return QStringLiteral("lavender");
    case Peach:
        return QStringLiteral("peach");
    case Mint:
        return QStringLiteral("mint");
    }
    return {};
}

QString AccentChoice::displayName() const {
    switch (m_value) {
    case Coral:
        return QStringLiteral("Coral");
    case Lavender:
        return QStringLiteral("Lavender");
    case Peach:
        return QStringLiteral("Peach");
    case Mint:
        return QStringLiteral("Mint");
    }
    return {};
}

DynamicColor AccentChoice::color() const {
    switch (m_value) {
    case Coral:
        return {QColor::fromRgbF(0.84f, 0.36f, 0.27f), QColor::fromRgbF(0.93f, 0.55f, 0.45f)};
    case Lavender:
        return {QColor::fromRgbF(0.48f, 0.42f, 0.82f), QColor::fromRgbF(0.66f, 0.61f, 0.91f)};
    case Peach:
        return {QColor::fromRgbF(0.85f, 0.54f, 0.28f), QColor::fromRgbF(0.94f, 0.67f, 0.44f)};
    case Mint:
        return {QColor::fromRgbF(0.24f, 0.60f, 0.49f), QColor::fromRgbF(0.43f, 0.76f, 0.63f)};
    }
    return {};
}

} // namespace wobblefen
