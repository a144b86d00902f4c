#include "memes/MemeCommunityError.h"

namespace wobblefen {

QString MemeCommunityError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Community memes not configured: ") + m_text;
    case Kind::rejected:
    case Kind::invalidSubmission:
        return m_text;
    case Kind::decoding:
        return QStringLiteral("Community response not understood: ") + m_text;
    case Kind::unknownFolder:
        return QStringLiteral("no community folder named \"") + m_text + u'"';
    }
    return {};
}

} // namespace wobblefen
