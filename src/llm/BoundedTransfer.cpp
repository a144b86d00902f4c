#include "llm/BoundedTransfer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace wobblefen::BoundedTransfer {

void useBoundedTransport(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::Http2CleartextAllowedAttribute, false);
}

void boundReadAhead(QNetworkReply* reply, qint64 bytes) {
    const auto bound = [reply, bytes] { reply->setReadBufferSize(bytes); };
    QMetaObject::invokeMethod(reply, bound, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, bound);
}

} // namespace wobblefen::BoundedTransfer
