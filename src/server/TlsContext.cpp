#include "server/TlsContext.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace wobblefen::server {

namespace {

// A key that asks for a passphrase is refused rather than asked for one on the terminal.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

std::unique_ptr<BIO, BioFree> memoryOf(const QByteArray& bytes) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

} // namespace

std::shared_ptr<TlsContext> TlsContext::load(const QString& certificatePath, const QString& keyPath,
                                             QString* error) {
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the TLS certificate or key file cannot be read");
        return nullptr;
    }
    const QByteArray certificates = certificateFile.readAll();
    const QByteArray keyBytes = keyFile.readAll();
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    // The first certificate of the file is the server's, those after it its chain.
    const auto certificatesIn = memoryOf(certificates);
    std::unique_ptr<X509, X509Free> leaf(
        PEM_read_bio_X509(certificatesIn.get(), nullptr, noPassphrase, nullptr));
    const auto keyIn = memoryOf(keyBytes);
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr));
    bool valid = context && leaf && key && SSL_CTX_use_certificate(context.get(), leaf.get()) == 1;
    while (valid) {
        X509* link = PEM_read_bio_X509(certificatesIn.get(), nullptr, noPassphrase, nullptr);
        if (!link)
            break;
        valid = SSL_CTX_add0_chain_cert(context.get(), link) == 1;
        if (!valid)
            X509_free(link);
    }
    // Also refused when it is not the certificate's key.
    valid = valid && SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1 &&
            SSL_CTX_check_private_key(context.get()) == 1;
    ERR_clear_error();
    if (!valid) {
        *error = QStringLiteral("the TLS certificate or key is not valid PEM");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // No session resumes: none is kept, and no ticket is sent to resume one from.
    SSL_CTX_set_options(context.get(),
                        SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context.get(), 0);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    return std::shared_ptr<TlsContext>(new TlsContext(context.release()));
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

} // namespace wobblefen::server
