#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace wobblefen::server {

// A compact JSON Web Signature split into its parts; nothing is checked but its form.
struct Jwt {
    QJsonObject header;
    QJsonObject claims;
    // "<header>.<payload>" as sent: what the signature covers.
    QByteArray signingInput;
    QByteArray signature;

    // Nothing when the text is not three base64url parts with JSON objects in the first two.
    static std::optional<Jwt> parse(const QByteArray& compact);
};

// An RSA public key given by its modulus and exponent (big-endian bytes, as in a JWK).
struct RsaPublicKey {
    QByteArray modulus;
    QByteArray exponent;
};

// Whether `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of `input` by that key.
// Keys under 2048 bits are refused.
bool verifyRs256(const QByteArray& input, const QByteArray& signature, const RsaPublicKey& key);

} // namespace wobblefen::server
