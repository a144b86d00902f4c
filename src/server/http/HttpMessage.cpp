#include "server/http/HttpMessage.h"

#include <QJsonDocument>

namespace wobblefen::server {

std::optional<QByteArray> ServerRequest::header(QByteArrayView name) const {
    for (const HttpHeader& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

std::optional<QString> ServerRequest::bearerToken() const {
    const auto value = header("Authorization");
    if (!value)
        return std::nullopt;
    const QByteArray text = value->trimmed();
    if (text.size() <= 7 || text.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray token = text.mid(7).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(token);
}

std::optional<QByteArray> ServerRequest::cookie(QByteArrayView name) const {
    for (const HttpHeader& h : headers) {
        if (h.first.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& pair : h.second.split(';')) {
            const QByteArray item = pair.trimmed();
            const qsizetype equals = item.indexOf('=');
            if (equals > 0 && QByteArrayView(item).first(equals) == name)
                return item.mid(equals + 1);
        }
    }
    return std::nullopt;
}

std::optional<QString> ServerRequest::queryItem(const QString& name) const {
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

ServerResponse ServerResponse::json(int status, const QJsonObject& object) {
    return ServerResponse{status,
                          QByteArrayLiteral("application/json"),
                          QJsonDocument(object).toJson(QJsonDocument::Compact),
                          {},
                          nullptr};
}

ServerResponse ServerResponse::error(int status, const QString& reason) {
    return json(status, QJsonObject{{QStringLiteral("reason"), reason}});
}

ServerResponse ServerResponse::html(int status, const QString& page) {
    ServerResponse response{
        status, QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(), {}, nullptr};
    // Pages here never load anything from elsewhere and are never framed.
    response.withHeader("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    response.withHeader("X-Frame-Options", "DENY");
    return response;
}

ServerResponse ServerResponse::redirect(const QByteArray& location) {
    const QString target = htmlEscaped(QString::fromUtf8(location));
    ServerResponse response =
        html(302, QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Wobblefen</title>"
                                 "<p><a href=\"%1\">Continue</a></p>")
                      .arg(target));
    response.withHeader("Location", location);
    return response;
}

ServerResponse& ServerResponse::withHeader(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value)});
    return *this;
}

bool isBodyless(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

QByteArray responseHead(const ServerResponse& response, qint64 length, bool closing) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status);
    head += "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (length >= 0 && !isBodyless(response.status))
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // Replies carry tokens and account details: no cache keeps them.
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    const auto safe = [](const QByteArray& text) { return !text.contains('\r') && !text.contains('\n'); };
    for (const HttpHeader& header : response.headers) {
        if (!header.first.isEmpty() && safe(header.first) && safe(header.second))
            head += header.first + ": " + header.second + "\r\n";
    }
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

QString htmlEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString loggable(QByteArrayView text, qsizetype maxBytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString shown;
    for (qsizetype i = 0; i < text.size() && i < maxBytes; ++i) {
        const auto byte = uchar(text[i]);
        if (byte > 0x20 && byte < 0x7f && byte != '\\') {
            shown += QLatin1Char(char(byte));
        } else {
            shown += QStringLiteral("\\x");
            shown += QLatin1Char(kHex[byte >> 4]);
            shown += QLatin1Char(kHex[byte & 0xf]);
        }
    }
    if (text.size() > maxBytes)
        shown += QStringLiteral("...");
    return shown;
}

namespace {
const char* const kInputEndedProperty = "wobblefenInputEnded";
}

bool clientInputEnded(const QTcpSocket* connection) {
    return connection && connection->property(kInputEndedProperty).toBool();
}

void markClientInputEnded(QTcpSocket* connection) {
    connection->setProperty(kInputEndedProperty, true);
    Q_EMIT connection->readChannelFinished();
}

} // namespace wobblefen::server
