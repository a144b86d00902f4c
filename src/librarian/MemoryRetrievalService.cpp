#include "librarian/MemoryRetrievalService.h"

namespace wobblefen {

QString MemoryRetrievalError::description() const {
    switch (m_kind) {
    case Kind::sectionNotFound:
        return QStringLiteral("No reference section at path: ") + m_payload;
    case Kind::periodNotFound:
        return QStringLiteral("No period summary with id: ") + m_payload;
    case Kind::noActiveSession:
        return QStringLiteral("No active daily session");
    }
    return QString();
}

} // namespace wobblefen
