#include "account/UpdateChecker.h"

#include "account/UpdateFeed.h"
#include "core/Error.h"
#include "core/Log.h"
#include "wire/EndpointPolicy.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace wobblefen {

namespace {

UpdateCheckResult failure(const QString& error) {
    UpdateCheckResult result;
    result.kind = UpdateCheckResult::Kind::failed;
    result.error = error;
    return result;
}

// http(s) only, and plain http to a loopback host alone: what the feed says decides what we offer.
bool acceptable(const QUrl& url, bool allowHttpLoopback) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return scheme == QLatin1String("https") || (allowHttpLoopback && scheme == QLatin1String("http") &&
                                                EndpointPolicy::isLoopbackHost(url.host()));
}

bool isPlaceholder(const QString& configured, const QString& placeholder) {
    return configured.trimmed().isEmpty() || configured == placeholder;
}

} // namespace

UpdateChecker::UpdateChecker(MarketConfig market, QString currentVersion, QObject* parent)
    : QObject(parent), m_market(std::move(market)), m_currentVersion(std::move(currentVersion)),
      m_network(std::make_unique<QNetworkAccessManager>()) {}

UpdateChecker::~UpdateChecker() {
    // Replies end with the manager; a running check sees its reply go and stops.
    m_network.reset();
}

QCoro::Task<UpdateCheckResult> UpdateChecker::check() {
    if (m_checking)
        co_return failure(QStringLiteral("A check for updates is already running."));
    m_checking = true;
    QPointer<UpdateChecker> self(this);
    UpdateCheckResult result;
    try {
        result = co_await fetchAndCompare();
    } catch (const Error& error) {
        result = failure(error.description());
    } catch (const std::exception& error) {
        result = failure(QString::fromUtf8(error.what()));
    }
    if (self)
        m_checking = false;
    if (result.kind == UpdateCheckResult::Kind::failed)
        rurezLog(QStringLiteral("update check failed"), result.error);
    co_return result;
}

QCoro::Task<UpdateCheckResult> UpdateChecker::fetchAndCompare() {
    if (isPlaceholder(m_market.appcastUrl, MarketConfig::kPlaceholderAppcastUrl))
        co_return failure(QStringLiteral("This build has no update feed."));
    const QUrl feed(m_market.appcastUrl);
    if (!acceptable(feed, true))
        co_return failure(QStringLiteral("The update feed address must be https."));

    QNetworkRequest request(feed);
    request.setTransferTimeout(int(kTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    const QPointer<QNetworkReply> guard(reply);
    QByteArray body;
    for (;;) {
        body += reply->readAll();
        if (body.size() > UpdateFeed::kMaxFeedBytes) {
            reply->abort();
            reply->deleteLater();
            co_return failure(QStringLiteral("The update feed is too large."));
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply).waitForReadyRead(-1);
        if (!guard)
            co_return failure(QStringLiteral("The check for updates was cancelled."));
    }
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        co_return failure(reply->errorString());
    if (status != 200)
        co_return failure(QStringLiteral("The update feed answered HTTP %1.").arg(status));

    const std::optional<UpdateFeed::Release> newest = UpdateFeed::newest(body);
    if (!newest || UpdateFeed::compareVersions(newest->version, m_currentVersion) <= 0)
        co_return UpdateCheckResult{};
    const QUrl page(m_market.downloadUrl);
    if (isPlaceholder(m_market.downloadUrl, MarketConfig::kPlaceholderDownloadUrl) ||
        !acceptable(page, false))
        co_return failure(QStringLiteral("Version %1 is out, but this build has no download page.")
                              .arg(newest->displayVersion));
    UpdateCheckResult result;
    result.kind = UpdateCheckResult::Kind::available;
    result.version = newest->displayVersion;
    result.downloadPage = page;
    co_return result;
}

} // namespace wobblefen
