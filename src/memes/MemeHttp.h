#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoroTask>

namespace wobblefen {

// The one request function of the community client and the meme backup.
namespace MemeHttp {

// Replies are read up to this many bytes; a longer (or endless) body fails the request.
inline constexpr qint64 kMaxBodyBytes = 8'388'608;

// A request that got no HTTP answer: refused or dropped connection, timeout, TLS, or a body past
// the limit.
class TransportError final : public Error {
public:
    explicit TransportError(QString text) : m_text(std::move(text)) {}
    // A body cut off past the limit, after `receivedBytes`.
    static TransportError tooLarge(qint64 limit, qint64 receivedBytes) {
        TransportError error(QStringLiteral("reply larger than %1 bytes").arg(limit));
        error.m_receivedBytes = receivedBytes;
        return error;
    }
    QString description() const override { return m_text; }
    bool isTooLarge() const { return m_receivedBytes > 0; }
    qint64 receivedBytes() const { return m_receivedBytes; }

private:
    QString m_text;
    qint64 m_receivedBytes = 0;
};

struct Reply {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // The value of a header (names compared without regard to case); empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Sends the request and reads the whole reply; never judges the status. Throws TransportError.
QCoro::Task<Reply> perform(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                           QByteArray method, QByteArray body, qint64 maxBodyBytes = kMaxBodyBytes);

} // namespace MemeHttp

} // namespace wobblefen
