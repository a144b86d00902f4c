#include "memes/MemeMascotSlot.h"

namespace wobblefen {

QString displayName(MemeMascotSlot slot) {
    switch (slot) {
    case MemeMascotSlot::default_:
        return QStringLiteral("Default");
    case MemeMascotSlot::sleeping:
        return QStringLiteral("Sleeping");
    }
    return QString();
}

} // namespace wobblefen
