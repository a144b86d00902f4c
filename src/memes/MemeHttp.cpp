#include "memes/MemeHttp.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <chrono>
#include <memory>

namespace wobblefen::MemeHttp {

QByteArray Reply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<Reply> perform(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                           QByteArray method, QByteArray body, qint64 maxBodyBytes) {
    if (!network)
        throw TransportError(QStringLiteral("no network access"));
    QNetworkReply* const reply = network->sendCustomRequest(request, method, body);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Read as it arrives, so that an oversized or endless body is cut off rather than held.
    QByteArray data;
    for (;;) {
        data += reply->readAll();
        if (data.size() > maxBodyBytes) {
            const qint64 received = data.size();
            reply->abort();
            throw TransportError::tooLarge(maxBodyBytes, received);
        }
        if (reply->isFinished())
            break;
        co_await qCoro(reply).waitForReadyRead(std::chrono::seconds(60));
    }
    data += reply->readAll();
    if (data.size() > maxBodyBytes)
        throw TransportError::tooLarge(maxBodyBytes, data.size());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && int(reply->error()) < 200))
        throw TransportError(reply->errorString());
    co_return Reply{status.toInt(), data, reply->rawHeaderPairs()};
}

} // namespace wobblefen::MemeHttp
