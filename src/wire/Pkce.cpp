#include "wire/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <vector>

namespace wobblefen::Pkce {

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(const QByteArray& text, bool* ok) {
    const auto result =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (ok)
        *ok = bool(result);
    return result ? result.decoded : QByteArray();
}

QString randomToken(int bytes) {
    std::vector<quint32> words(size_t((bytes + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return base64Url(QByteArray(reinterpret_cast<const char*>(words.data()), bytes));
}

QString makeVerifier() {
    return randomToken(32);
}
QString makeState() {
    return randomToken(32);
}

QString challenge(const QString& verifier) {
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

bool isWellFormedVerifier(const QString& verifier) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return form.match(verifier).hasMatch();
}

bool isWellFormedChallenge(const QString& challenge) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return form.match(challenge).hasMatch();
}

bool verifies(const QString& verifier, const QString& expectedChallenge) {
    if (!isWellFormedVerifier(verifier) || !isWellFormedChallenge(expectedChallenge))
        return false;
    const QByteArray computed = challenge(verifier).toLatin1();
    const QByteArray expected = expectedChallenge.toLatin1();
    // Same length by form; compared without an early exit.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < computed.size(); ++i)
        difference |= static_cast<unsigned char>(computed[i] ^ expected[i]);
    return difference == 0;
}

} // namespace wobblefen::Pkce
