#include "account/SyncError.h"

#include "core/Text.h"

namespace wobblefen {

SyncError SyncError::decoding(QString message) {
    return SyncError(Kind::decoding, Text::graphemePrefix(message, kQuotedCharacters));
}

QString SyncError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Cloud sync not configured: ") + m_text;
    case Kind::http:
        return QStringLiteral("Sync backend error %1: %2")
            .arg(m_status)
            .arg(Text::graphemePrefix(m_text, kQuotedCharacters));
    case Kind::decoding:
        return QStringLiteral("Sync response not understood: ") + m_text;
    case Kind::unauthorized:
        return QStringLiteral("Cloud sync: the backend refused the sign-in (401) — sign in again");
    case Kind::cancelled:
        return QStringLiteral("Cloud sync cancelled");
    }
    return QString();
}

} // namespace wobblefen
