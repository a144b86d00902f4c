#include "records/BuildInfo.h"

#include "records/MarketConfig.h"
#include "wobblefen/BuildConfig.h"

#include <QRegularExpression>
#include <QUrl>

namespace wobblefen::BuildInfo {

namespace {

// The host as written: QUrl lower-cases hosts, but "LOCALHOST" must not count as local here.
QString hostAsWritten(const QString& url) {
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return QString();
    QString authority = url.mid(schemeEnd + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (authority.startsWith(u'['))
        return authority.mid(1, authority.indexOf(u']') - 1);
    const qsizetype colon = authority.lastIndexOf(u':');
    return colon >= 0 ? authority.left(colon) : authority;
}

} // namespace

QString versionOrDev(const QString& configured) {
    return configured.isEmpty() ? QStringLiteral("dev") : configured;
}

QString version() {
    static const QString value = versionOrDev(QString::fromUtf8(WOBBLEFEN_VERSION));
    return value;
}

QString stamp() {
    static const QString value = QString::fromUtf8(WOBBLEFEN_BUILD_STAMP_TEXT);
    return value;
}

QString summary(const QString& version, const QString& stamp) {
    return stamp.isEmpty() ? version : version + QStringLiteral(" \u00B7 ") + stamp;
}

QString summary() {
    return summary(version(), stamp());
}

QString backendDisplay(const QString& baseUrl) {
    // A build without a backend (the shipped market.json) says so rather than show a blank.
    if (baseUrl.isEmpty())
        return QStringLiteral("not set");
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return baseUrl;
    const QString host = hostAsWritten(baseUrl);
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
        host.endsWith(QLatin1String(".local")))
        return baseUrl + QStringLiteral("  (local)");
    return baseUrl + QStringLiteral("  (production)");
}

QString backendDisplay() {
    static const QString value = backendDisplay(MarketConfig::load(processEnvironment()).backendBaseUrl);
    return value;
}

} // namespace wobblefen::BuildInfo
