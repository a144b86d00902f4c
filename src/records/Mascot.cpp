#include "records/Mascot.h"

namespace wobblefen {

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

Mascot userFacingMascot(const QString& storedID) {
    const auto kind = enumFromName<Mascot>(storedID);
    if (kind == Mascot::axolotl || kind == Mascot::meme)
        return *kind;
    return Mascot::mouse;
}

} // namespace wobblefen
