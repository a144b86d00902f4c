#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// A failure of the account service; description() is the fixed English text shown to the user and
// kept in the account's lastError.
class AuthError final : public Error {
public:
    enum class Kind {
        notConfigured,
        providerNotConfigured,
        http,
        decoding,
        invalidToken,
        sessionExpired,
        cancelled,
        serverBusy
    };

    static AuthError notConfigured(QString message) {
        return AuthError(Kind::notConfigured, std::move(message));
    }
    static AuthError providerNotConfigured(QString provider) {
        return AuthError(Kind::providerNotConfigured, std::move(provider));
    }
    // `text` is what the server said: its reason, or its body.
    static AuthError http(int status, QString text) { return AuthError(Kind::http, std::move(text), status); }
    static AuthError decoding(QString message) { return AuthError(Kind::decoding, std::move(message)); }
    static AuthError invalidToken() { return AuthError(Kind::invalidToken); }
    static AuthError sessionExpired() { return AuthError(Kind::sessionExpired); }
    static AuthError cancelled() { return AuthError(Kind::cancelled); }
    // The backend could not take the request now (503 with Retry-After); another try soon will do.
    static AuthError serverBusy() { return AuthError(Kind::serverBusy); }

    Kind kind() const { return m_kind; }
    // The message, provider name or body text the case carries.
    const QString& text() const { return m_text; }
    int status() const { return m_status; }

    QString description() const override;

    bool operator==(const AuthError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text && m_status == other.m_status;
    }

private:
    explicit AuthError(Kind kind, QString text = QString(), int status = 0)
        : m_kind(kind), m_text(std::move(text)), m_status(status) {}

    Kind m_kind;
    QString m_text;
    int m_status;
};

} // namespace wobblefen
