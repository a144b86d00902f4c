#include "integrations/CanvasError.h"

#include "core/Text.h"
#include "integrations/SchoolResponse.h"

namespace wobblefen {

CanvasError CanvasError::decoding(const QString& detail) {
    return CanvasError(Kind::decoding, Text::graphemePrefix(detail, SchoolResponse::kShownCharacters));
}

QString CanvasError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Canvas not configured: ") + m_detail;
    case Kind::http:
        return QStringLiteral("Canvas error %1: ").arg(m_status) +
               Text::graphemePrefix(m_body, SchoolResponse::kShownCharacters);
    case Kind::decoding:
        return QStringLiteral("Canvas response not understood: ") + m_detail;
    case Kind::invalidToken:
        return QStringLiteral("Canvas token rejected (401) \u2014 generate a fresh token");
    }
    return QString();
}

} // namespace wobblefen
