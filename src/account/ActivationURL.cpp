#include "account/ActivationURL.h"

#include <QUrlQuery>

namespace wobblefen::ActivationURL {

namespace {

QString backendBase(const QString& backendBaseUrl) {
    QString base = backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

// The first item of that exact name, percent-decoded; nothing when absent or without a value.
std::optional<QString> firstItem(const QUrl& url, const QString& name) {
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        // A plus sign stays a plus sign.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

bool namesTheHandoff(const QUrl& url) {
    if (url.host().toLower() == QLatin1String("auth"))
        return true;
    const QStringList components = url.path().split(u'/', Qt::SkipEmptyParts);
    return !components.isEmpty() && components.first().toLower() == QLatin1String("auth");
}

} // namespace

QUrl webSignInURL(const QString& backendBaseUrl) {
    return QUrl(backendBase(backendBaseUrl) + QStringLiteral("/auth/signin?src=app"));
}

QUrl webSignInURL(const QString& backendBaseUrl, const QString& state, const QString& codeChallenge) {
    QUrl url = webSignInURL(backendBaseUrl);
    QUrlQuery query(url);
    // Both are base64url text, which needs no escaping.
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    url.setQuery(query);
    return url;
}

std::optional<AuthHandoff> handoff(const QUrl& url) {
    if (!url.isValid() || url.scheme().toLower() != scheme || !namesTheHandoff(url) || !url.hasQuery())
        return std::nullopt;
    const std::optional<QString> code = firstItem(url, QStringLiteral("code"));
    if (!code)
        return std::nullopt;
    AuthHandoff result{code->trimmed(), QString()};
    if (result.code.isEmpty())
        return std::nullopt;
    if (const std::optional<QString> state = firstItem(url, QStringLiteral("state")))
        result.state = state->trimmed();
    return result;
}

std::optional<AuthHandoff> handoff(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return handoff(url);
}

std::optional<QString> authCode(const QUrl& url) {
    if (const auto found = handoff(url))
        return found->code;
    return std::nullopt;
}

std::optional<QString> authCode(const QString& text) {
    if (const auto found = handoff(text))
        return found->code;
    return std::nullopt;
}

} // namespace wobblefen::ActivationURL
