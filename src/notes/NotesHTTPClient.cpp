#include "notes/NotesHTTPClient.h"

#include "core/Clock.h"
#include "llm/BoundedTransfer.h"
#include "llm/NetworkError.h"
#include "notes/NoteTakerError.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

struct ReplyDeleter {
    QPointer<QNetworkReply> reply;
    ~ReplyDeleter() {
        if (reply)
            reply->deleteLater();
    }
};

// Qt reports some answered statuses as reply errors; those are the server's answer.
bool lostTransport(QNetworkReply::NetworkError code) {
    if (code == QNetworkReply::NoError)
        return false;
    return code < QNetworkReply::ContentAccessDenied ||
           (code >= QNetworkReply::ProtocolUnknownError && code <= QNetworkReply::ProtocolFailure &&
            code != QNetworkReply::ProtocolInvalidOperationError);
}

bool isBudgetRefusal(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() &&
           document.object().value(u"error"_s) == QJsonValue(u"weekly_audio_budget_exceeded"_s);
}

QCoro::Task<NotesResponse> exchange(QPointer<QNetworkAccessManager> session, QNetworkRequest request,
                                    QByteArray body, CancelToken cancel) {
    if (!session || cancel.isCancelled())
        throw NetworkError(QNetworkReply::OperationCanceledError, u"The request was cancelled."_s);
    QNetworkReply* const reply = session->post(request, body);
    // The body is read as it comes; what waits unread for the loop stays within the bound.
    BoundedTransfer::boundReadAhead(reply);
    const ReplyDeleter deleter{reply};
    const QPointer<QNetworkReply> guard(reply);
    cancel.onCancel([guard] {
        if (guard)
            guard->abort();
    });

    QByteArray received;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            received += reply->read(NotesHTTPClient::kMaxReplyBytes + 1 - received.size());
            if (received.size() > NotesHTTPClient::kMaxReplyBytes) {
                reply->abort();
                throw NoteTakerError::invalidResponse(u"reply body larger than 16 MiB"_s);
            }
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply).waitForReadyRead(-1);
        if (!guard)
            throw NetworkError(QNetworkReply::OperationCanceledError, u"The network session was closed."_s);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (lostTransport(reply->error()) || (cancel.isCancelled() && reply->error() != QNetworkReply::NoError))
        throw NetworkError::fromReply(*reply);
    if (!status.isValid())
        throw NoteTakerError::invalidResponse(u"not an HTTP response"_s);
    const int code = status.toInt();
    if (code == 429 && isBudgetRefusal(received))
        throw NoteTakerError::weeklyAudioBudgetExceeded();
    if (code < 200 || code > 299)
        throw NoteTakerError::http(code, QString::fromUtf8(received.left(NotesHTTPClient::kErrorBodyBytes)));
    try {
        co_return NotesResponse::decode(received);
    } catch (const DecodeError& error) {
        throw NoteTakerError::invalidResponse(u"undecodable body: "_s + error.description());
    }
}

} // namespace

NotesHTTPClient::NotesHTTPClient(NotesBackendConfig config, QPointer<QNetworkAccessManager> session,
                                 const Clock& clock, int requestTimeoutMs)
    : m_config(std::move(config)), m_session(std::move(session)), m_clock(clock),
      m_requestTimeoutMs(requestTimeoutMs) {}

QUrl NotesHTTPClient::endpoint(const QUrl& baseURL) {
    QUrl url = baseURL;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"notes/completions"_s);
    return url;
}

int NotesHTTPClient::offsetMinutes(const Clock& clock) {
    return clock.timeZone().offsetFromUtc(clock.now()) / 60;
}

bool NotesHTTPClient::mayCarryToken(const QUrl& baseURL) {
    if (baseURL.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QString host = baseURL.host();
    return host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QCoro::Task<NotesResponse> NotesHTTPClient::complete(NotesRequest request, CancelToken cancel) {
    // Built here, before the first suspension, so the request does not need the client afterwards.
    const QByteArray body = request.encode();
    QNetworkRequest http(endpoint(m_config.baseURL));
    http.setRawHeader("Content-Type", "application/json");
    http.setRawHeader("X-Tarvo-TZ-Offset", QByteArray::number(offsetMinutes(m_clock)));
    if (m_config.sessionToken && !m_config.sessionToken->isEmpty() && mayCarryToken(m_config.baseURL))
        http.setRawHeader("Authorization", "Bearer " + m_config.sessionToken->toUtf8());
    http.setTransferTimeout(m_requestTimeoutMs);
    BoundedTransfer::useBoundedTransport(http);
    return exchange(m_session, std::move(http), body, std::move(cancel));
}

} // namespace wobblefen
