#include "account/AuthError.h"

#include "core/Text.h"

namespace wobblefen {

namespace {

// First letter of each word upper case, the rest lower case.
QString capitalised(const QString& text) {
    QString result = text.toLower();
    bool atWordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return result;
}

} // namespace

QString AuthError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Sign-in not configured: ") + m_text;
    case Kind::providerNotConfigured:
        return QStringLiteral("Sign in with ") + capitalised(m_text) +
               QStringLiteral(" isn't available yet (server not configured)");
    case Kind::http:
        return QStringLiteral("Sign-in server error ") + QString::number(m_status) + QStringLiteral(": ") +
               Text::graphemePrefix(m_text, 200);
    case Kind::decoding:
        return QStringLiteral("Sign-in response not understood: ") + m_text;
    case Kind::invalidToken:
        return QStringLiteral("Sign-in was rejected \u2014 try again");
    case Kind::sessionExpired:
        return QStringLiteral("Your session expired \u2014 sign in again");
    case Kind::cancelled:
        return QStringLiteral("Sign-in cancelled");
    case Kind::serverBusy:
        return QStringLiteral("The server is busy right now \u2014 try again in a moment.");
    }
    return QString();
}

} // namespace wobblefen
