#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrlQuery>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace wobblefen::server {

using HttpHeader = QPair<QByteArray, QByteArray>;

class BodyCharge;

// One request as a route handler sees it: a copy, so a handler may wait without holding on to
// the connection's own request.
struct ServerRequest {
    QByteArray method;
    // The path below the server's prefix, "/auth/me".
    QString path;
    QUrlQuery query;
    QList<HttpHeader> headers;
    QByteArray body;
    // The client: the peer, or what a trusted proxy says it forwarded.
    QHostAddress client;
    // The values of the route's "<name>" segments, in order.
    QStringList parameters;
    // The client's connection, for handlers that wait on others and stop when the client goes;
    // null once it is gone.
    QPointer<QTcpSocket> connection;
    // The body's charge to the server's body budget (none without a body), given back once the
    // last holder lets go of it: a handler that hands the body on elsewhere hands this on with it.
    std::shared_ptr<BodyCharge> bodyCharge;

    // The first header of that name (any case), or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The token of an "Authorization: Bearer <token>" header, or nothing.
    std::optional<QString> bearerToken() const;
    // A cookie's value, or nothing.
    std::optional<QByteArray> cookie(QByteArrayView name) const;
    // The query item's decoded value, or nothing when absent.
    std::optional<QString> queryItem(const QString& name) const;
};

// A body sent piece by piece as it is produced, in chunked transfer encoding, instead of whole.
class StreamedBody {
public:
    virtual ~StreamedBody() = default;
    // The next piece, or nothing at the end. Throws when the source was cut off: the client's
    // connection is then reset, so the client sees the cut too.
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    // The client has gone: the source stops.
    virtual void cancel() = 0;
};

// What a handler answers.
struct ServerResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<HttpHeader> headers;
    // When set, the body is this stream and `body` is not sent.
    std::shared_ptr<StreamedBody> stream;
    // The stream's length when known: it is then sent as it is, with a Content-Length, instead of
    // in chunks.
    qint64 streamLength = -1;

    static ServerResponse json(int status, const QJsonObject& object);
    // {"reason": …}: every refusal of every route.
    static ServerResponse error(int status, const QString& reason);
    static ServerResponse html(int status, const QString& page);
    // A 302 to `location`, with a short page linking to it for browsers that stop at custom schemes.
    static ServerResponse redirect(const QByteArray& location);

    ServerResponse& withHeader(QByteArray name, QByteArray value);
};

// Whether the client has ended its input on the connection (shut down its sending side, or
// closed): a handler that waits on others for its answer takes it for the client gone. Its socket
// then emits readChannelFinished().
bool clientInputEnded(const QTcpSocket* connection);
void markClientInputEnded(QTcpSocket* connection);

// A status whose answer has no body (1xx, 204, 304).
bool isBodyless(int status);
// The head of an answer: `length` is its Content-Length, or -1 for none; `closing` says the
// connection closes after it. A header that could end the head early is left out.
QByteArray responseHead(const ServerResponse& response, qint64 length, bool closing);

// The standard reason phrase of a status ("Not Found").
QByteArray reasonPhrase(int status);
// Text escaped for use in HTML.
QString htmlEscaped(const QString& text);
// How much of one piece of a client's text the log shows.
inline constexpr qsizetype kMaxLoggedBytes = 40;
// A client's bytes as the log may show them: printable ASCII as it is; every other byte (control
// characters, line breaks, spaces, anything beyond ASCII) and the backslash as "\xHH"; cut after
// `maxBytes` of the client's text, with "..." after.
QString loggable(QByteArrayView text, qsizetype maxBytes = kMaxLoggedBytes);

} // namespace wobblefen::server
