#include "server/http/TlsContext.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <vector>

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

// ECDHE with AES-GCM or ChaCha20-Poly1305, for ECDSA and RSA certificates.
constexpr const char* kTls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The certificates of a PEM file in order. Every block must be whole and every CERTIFICATE block a
// certificate: a chain with a link left out would start and fail only at the clients. Blocks of
// other kinds are passed over. `error` says what is wrong, naming the block by its place.
std::vector<std::unique_ptr<X509, X509Free>> readChain(const QByteArray& bytes, QString* error) {
    std::vector<std::unique_ptr<X509, X509Free>> chain;
    const auto in = memoryOf(bytes);
    ERR_clear_error();
    for (int block = 1;; ++block) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) {
            const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
            // The end of the file, past the last block.
            if (reason != PEM_R_NO_START_LINE)
                *error = QStringLiteral("its PEM block %1 is malformed").arg(block);
            ERR_clear_error();
            return chain;
        }
        const bool isCertificate =
            std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
        const unsigned char* at = data;
        X509* certificate = isCertificate ? d2i_X509(nullptr, &at, length) : nullptr;
        const bool whole = certificate && at == data + length;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (isCertificate && !whole) {
            X509_free(certificate);
            *error = QStringLiteral("its PEM block %1 is not a valid certificate").arg(block);
            return chain;
        }
        if (certificate)
            chain.emplace_back(certificate);
    }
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
    const auto refuse = [&](const QString& why) {
        ERR_clear_error();
        *error = why;
        return nullptr;
    };
    const QString inCertificates = QStringLiteral("the TLS certificate file %1: ").arg(certificatePath);
    QString chainError;
    std::vector<std::unique_ptr<X509, X509Free>> chain = readChain(certificateFile.readAll(), &chainError);
    if (!chainError.isEmpty())
        return refuse(inCertificates + chainError);
    if (chain.empty())
        return refuse(inCertificates + QStringLiteral("it holds no certificate"));
    const QByteArray keyBytes = keyFile.readAll();
    const auto keyIn = memoryOf(keyBytes);
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr));
    if (!key)
        return refuse(QStringLiteral("the TLS key file %1 holds no private key in PEM").arg(keyPath));
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate(context.get(), chain.front().get()) != 1)
        return refuse(inCertificates + QStringLiteral("its first certificate cannot be used"));
    // The first certificate of the file is the server's, those after it its chain.
    for (std::size_t at = 1; at < chain.size(); ++at) {
        if (SSL_CTX_add0_chain_cert(context.get(), chain[at].get()) != 1)
            return refuse(inCertificates + QStringLiteral("its certificate %1 cannot be used").arg(at + 1));
        // The context holds it now.
        (void)chain[at].release();
    }
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1)
        return refuse(QStringLiteral("the TLS key in %1 does not match the certificate in %2")
                          .arg(keyPath, certificatePath));
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // TLS 1.2 offers only suites with an ephemeral key exchange, so that a key taken later cannot
    // open traffic recorded before; TLS 1.3 has only such suites.
    if (SSL_CTX_set_cipher_list(context.get(), kTls12Suites) != 1)
        return refuse(QStringLiteral("the TLS library offers none of the server's TLS 1.2 suites"));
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
