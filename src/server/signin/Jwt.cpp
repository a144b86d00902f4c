#include "server/signin/Jwt.h"

#include "wire/Pkce.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace wobblefen::server {

namespace {

std::optional<QJsonObject> decodeObject(const QByteArray& part) {
    bool ok = false;
    const QByteArray bytes = Pkce::fromBase64Url(part, &ok);
    if (!ok)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

Bignum bignum(const QByteArray& bytes) {
    return Bignum(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), nullptr));
}

Pkey publicKey(const RsaPublicKey& key) {
    const Bignum n = bignum(key.modulus);
    const Bignum e = bignum(key.exponent);
    if (!n || !e || BN_num_bits(n.get()) < 2048)
        return nullptr;
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0)
        return nullptr;
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return Pkey(made);
}

} // namespace

std::optional<Jwt> Jwt::parse(const QByteArray& compact) {
    const QList<QByteArray> parts = compact.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return std::nullopt;
    auto header = decodeObject(parts[0]);
    auto claims = decodeObject(parts[1]);
    bool ok = false;
    QByteArray signature = Pkce::fromBase64Url(parts[2], &ok);
    if (!header || !claims || !ok)
        return std::nullopt;
    return Jwt{*header, *claims, parts[0] + '.' + parts[1], signature};
}

bool verifyRs256(const QByteArray& input, const QByteArray& signature, const RsaPublicKey& key) {
    const Pkey pkey = publicKey(key);
    if (!pkey)
        return false;
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) <= 0)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(input.constData()),
                            size_t(input.size())) == 1;
}

} // namespace wobblefen::server
