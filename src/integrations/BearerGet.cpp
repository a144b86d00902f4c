#include "integrations/BearerGet.h"

#include "llm/NetworkError.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace wobblefen::BearerGet {

namespace {

// Qt reports some answered statuses (400, 404, 405 …) as reply errors; those are the server's
// answer, the codes below a failure to get one.
bool lostTransport(QNetworkReply::NetworkError code) {
    if (code == QNetworkReply::NoError)
        return false;
    return code < QNetworkReply::ContentAccessDenied ||
           (code >= QNetworkReply::ProtocolUnknownError && code <= QNetworkReply::ProtocolFailure &&
            code != QNetworkReply::ProtocolInvalidOperationError);
}

// Qt ends a transfer that sat idle past its timeout as a cancelled one.
NetworkError failureOf(const QNetworkReply& reply, qint64 idleMs) {
    if (reply.error() == QNetworkReply::OperationCanceledError && idleMs >= kTimeout.count() * 9 / 10)
        return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    return NetworkError::fromReply(reply);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct ReplyDeleter {
    QPointer<QNetworkReply> reply;
    ~ReplyDeleter() {
        if (reply)
            reply->deleteLater();
    }
};

NetworkError closedSession() {
    return NetworkError(QNetworkReply::OperationCanceledError,
                        QStringLiteral("The network session was closed."));
}

// One exchange without following anything. `location` receives the redirect target, if any.
QCoro::Task<BearerResponse> exchange(QPointer<QNetworkAccessManager> network, QUrl url, QString token,
                                     QUrl* location) {
    if (!network)
        throw closedSession();
    QNetworkReply* const reply = network->get(makeRequest(url, token));
    const ReplyDeleter deleter{reply};
    const QPointer<QNetworkReply> guard(reply);

    BearerResponse response;
    QElapsedTimer sinceBytes;
    sinceBytes.start();
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            sinceBytes.restart();
            response.body += reply->readAll();
            if (response.body.size() > kMaxBodyBytes) {
                response.bodyTooLarge = true;
                response.body.truncate(kMaxBodyBytes);
                reply->abort();
                break;
            }
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply).waitForReadyRead(-1);
        if (!guard)
            throw closedSession(); // the manager went and took its replies along
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!response.bodyTooLarge && (!status.isValid() || lostTransport(reply->error())))
        throw failureOf(*reply, sinceBytes.elapsed());
    response.status = status.isValid() ? status.toInt() : -1;
    if (isRedirect(response.status)) {
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (target.isValid())
            *location = url.resolved(target.toUrl());
    }
    co_return response;
}

} // namespace

QNetworkRequest makeRequest(const QUrl& url, const QString& token) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(kTimeout.count()));
    // Redirects are judged here, hop by hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().toLower() != b.host().toLower())
        return false;
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

QCoro::Task<BearerResponse> get(QPointer<QNetworkAccessManager> network, QUrl url, QString token) {
    for (int hops = 0;; ++hops) {
        QUrl location;
        BearerResponse response = co_await exchange(network, url, token, &location);
        if (location.isEmpty() || !location.isValid() || !sameOrigin(url, location) || hops == kMaxRedirects)
            co_return response;
        url = location;
    }
}

} // namespace wobblefen::BearerGet
