#include "records/Mascot.h"

namespace wobblefen::MascotKind {

QList<Mascot> allCases() {
    return allEnumValues<Mascot>();
}

QString rawValue(Mascot mascot) {
    return enumName(mascot);
}

std::optional<Mascot> fromRawValue(const QString& text) {
    return enumFromName<Mascot>(text);
}

QString displayName(Mascot mascot) {
    switch (mascot) {
    case Mascot::tarvo:
        return QStringLiteral("Tarvo (crab)");
    case Mascot::mouse:
        return QStringLiteral("Mouse");
    case Mascot::axolotl:
        return QStringLiteral("Axolotl");
    case Mascot::meme:
        return QStringLiteral("Meme");
    }
    return QString();
}

Mascot userFacing(const QString& storedID) {
    const auto kind = fromRawValue(storedID);
    if (kind == Mascot::axolotl || kind == Mascot::meme)
        return *kind;
    return Mascot::mouse;
}

} // namespace wobblefen::MascotKind
