#pragma once

#include "server/http/HttpMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace wobblefen::server {

// The head of one request: its request line and headers, read strictly. Where a body ends must be
// beyond doubt, or a body could be read as the next request: a body comes only with one plain
// decimal Content-Length, and never in chunks.
struct RequestHead {
    QByteArray method;
    // The path as sent, still percent-encoded (bytes past ASCII encoded too), and the query after
    // "?" without it.
    QByteArray path;
    QByteArray query;
    // 0 for HTTP/1.0, 1 for HTTP/1.1.
    int minorVersion = 1;
    // As sent, names in their own case.
    QList<HttpHeader> headers;
    qint64 contentLength = 0;
    // The client waits for "100 Continue" before it sends its body.
    bool expectsContinue = false;
    // The connection ends with this request's answer (the client asked, or speaks HTTP/1.0).
    bool closesConnection = false;

    // The first header of that name (any case), or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// Why a head is refused: the answer's status and reason. The connection closes after it, since
// where a next request would start is not known.
struct HeadRefusal {
    int status = 400;
    QString reason;
};

// The longest head taken; a longer one is refused with 431.
inline constexpr qsizetype kMaxRequestHeadBytes = 64 * 1024;

// Reads a head: everything up to and including the empty line that ends it ("\r\n\r\n").
std::variant<RequestHead, HeadRefusal> parseRequestHead(const QByteArray& head);

} // namespace wobblefen::server
