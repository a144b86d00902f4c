#include "integrations/ClassroomError.h"

#include "core/Text.h"
#include "integrations/SchoolResponse.h"

namespace wobblefen {

ClassroomError ClassroomError::decoding(const QString& detail) {
    return ClassroomError(Kind::decoding, Text::graphemePrefix(detail, SchoolResponse::kShownCharacters));
}

QString ClassroomError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Classroom not configured: ") + m_detail;
    case Kind::missingScope:
        return QStringLiteral("Google Classroom missing scope (403): ") + m_detail;
    case Kind::http:
        return QStringLiteral("Classroom error %1: ").arg(m_status) +
               Text::graphemePrefix(m_body, SchoolResponse::kShownCharacters);
    case Kind::decoding:
        return QStringLiteral("Classroom response not understood: ") + m_detail;
    case Kind::invalidToken:
        return QStringLiteral(
            "Google Classroom token rejected (401) \u2014 re-authenticate with Classroom scope");
    }
    return QString();
}

} // namespace wobblefen
