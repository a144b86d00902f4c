#include "records/AssistantRole.h"

namespace wobblefen {

QString displayName(AssistantRole role) {
    switch (role) {
    case AssistantRole::accountabilityPartner:
        return QStringLiteral("Accountability partner");
    case AssistantRole::tutor:
        return QStringLiteral("Tutor");
    }
    return QString();
}

QString tagline(AssistantRole role) {
    switch (role) {
    case AssistantRole::accountabilityPartner:
        return QStringLiteral("Keeps you on track with your goals — gentle check-ins, not judgment.");
    case AssistantRole::tutor:
        return QStringLiteral(
            "Explains whatever you're learning at your level, building on what you already understand.");
    }
    return QString();
}

QList<AssistantRole> userSelectableRoles() {
    return {AssistantRole::tutor};
}

} // namespace wobblefen
