#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>

namespace wobblefen::test {

// A self-signed certificate for `name` and its key, as PEM files.
inline void writeSelfSignedCertificate(const QString& certificatePath, const QString& keyPath,
                                       const QByteArray& name = "127.0.0.1") {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, subject);
    X509_sign(certificate, key, EVP_sha256());
    const auto write = [](const QString& path, const std::function<void(BIO*)>& pem) {
        BIO* bio = BIO_new(BIO_s_mem());
        pem(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data, size);
        BIO_free(bio);
    };
    write(certificatePath, [&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
    write(keyPath,
          [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
}

} // namespace wobblefen::test
