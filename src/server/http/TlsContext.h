#pragma once

#include <QString>

#include <memory>

using SSL_CTX = struct ssl_ctx_st;

namespace wobblefen::server {

// The server's side of TLS, built once from its certificate chain and key and shared by every
// connection: TLS 1.2 or later, with only ECDHE suites for TLS 1.2 and the server's order preferred, no
// certificate asked of the client, no session resumed.
class TlsContext {
public:
    // Nothing when the files cannot be read, the certificate file holds no certificate or a block
    // that is not whole, or the key is not the certificate's; `error` then says which.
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
