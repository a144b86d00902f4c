#pragma once

#include <QString>

#include <memory>

using SSL_CTX = struct ssl_ctx_st;

namespace wobblefen::server {

// The server's side of TLS, built once from its certificate chain and key and shared by every
// connection: TLS 1.2 or later, OpenSSL's default ciphers (those with ephemeral Diffie-Hellman over
// a finite field left out, as no parameters are set for them) with the server's order preferred, no
// certificate asked of the client, no session resumed.
class TlsContext {
public:
    // Nothing when the files cannot be read or hold no certificate chain and key of it; `error`
    // then says which.
    static std::shared_ptr<TlsContext> load(const QString& certificatePath, const QString& keyPath,
                                            QString* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* handle() const { return m_context; }

private:
    explicit TlsContext(SSL_CTX* context) : m_context(context) {}

    SSL_CTX* m_context;
};

} // namespace wobblefen::server
