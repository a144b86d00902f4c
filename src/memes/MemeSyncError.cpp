#include "memes/MemeSyncError.h"

namespace wobblefen {

QString MemeSyncError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Meme sync not configured: ") + m_text;
    case Kind::unauthorized:
        return QStringLiteral("Meme sync: the backend refused the sign-in (401) — sign in again");
    case Kind::backupOptInOff:
        return m_text;
    case Kind::http:
        return QStringLiteral("Meme sync backend error %1: ").arg(m_status) + m_text.left(200);
    case Kind::decoding:
        return QStringLiteral("Meme sync response not understood: ") + m_text;
    }
    return {};
}

} // namespace wobblefen
