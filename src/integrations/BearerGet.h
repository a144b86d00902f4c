#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace wobblefen {

// What a bearer GET brought back: the final status and as much of the body as was kept.
struct BearerResponse {
    int status = -1; // -1: the answer was not HTTP
    QByteArray body;
    // The body ran past the size limit; `body` holds only its first kMaxBodyBytes.
    bool bodyTooLarge = false;
};

// The one authenticated GET of the school roads (Canvas, the Classroom API, the backend's
// Classroom proxy): "Authorization: Bearer <token>" and "Accept: application/json", a 30 s idle
// timeout, and a bounded body. Redirects are followed only within the same origin, since each
// hop carries the token again; any other redirect comes back as its own 3xx answer, which the
// roads report as an HTTP error. Transport failures throw NetworkError. The token is never
// logged.
namespace BearerGet {

inline constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(30);
inline constexpr qint64 kMaxBodyBytes = qint64(32) * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;

QNetworkRequest makeRequest(const QUrl& url, const QString& token);
// Same scheme, host and port (a missing port counts as the scheme's default).
bool sameOrigin(const QUrl& a, const QUrl& b);

QCoro::Task<BearerResponse> get(QPointer<QNetworkAccessManager> network, QUrl url, QString token);

} // namespace BearerGet

} // namespace wobblefen
