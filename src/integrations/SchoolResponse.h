#pragma once

#include "core/Error.h"
#include "integrations/BearerGet.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QtConcurrent/QtConcurrentRun>

#include <optional>

// Reading the answers of the school roads, shared by Canvas and Classroom.
namespace wobblefen::SchoolResponse {

// Error descriptions show at most this many characters of a body or decoder message.
inline constexpr int kShownCharacters = 200;

// The body as UTF-8 text; empty when it is not valid UTF-8.
QString text(const QByteArray& body);

// The body of a successful (2xx) answer. Otherwise throws the road's failure: `decoding` for a body
// past the size limit, `invalidToken` for a 401, `http` with the status and body text for the rest.
template <typename Failure> QByteArray successfulBody(const BearerResponse& response) {
    if (response.status < 200 || response.status > 299) {
        if (response.status == 401)
            throw Failure::invalidToken();
        throw Failure::http(response.status, text(response.body));
    }
    if (response.bodyTooLarge)
        throw Failure::decoding(QStringLiteral("the response is larger than 32 MiB"));
    return response.body;
}

// A decoded body, or why it could not be decoded. Decoding runs on a worker thread, where
// exceptions must not be left to cross.
template <typename T> struct Decoded {
    std::optional<T> value;
    QString error;
};

// Parses a whole body as JSON; throws DecodeError.
QJsonValue parse(const QByteArray& body);

// A JSON array of records, each read by `decodeItem`; anything else, or one bad element, throws
// DecodeError naming the element.
template <typename T>
QList<T> decodeArray(const QJsonValue& value, const QString& what, T (*decodeItem)(const QJsonValue&)) {
    if (!value.isArray())
        throw DecodeError(QStringLiteral("expected an array of ") + what);
    const QJsonArray array = value.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            items << decodeItem(array.at(i));
        } catch (const DecodeError& e) {
            throw DecodeError(QStringLiteral("[%1] ").arg(i) + e.description());
        }
    }
    return items;
}

// Parses the body as one JSON value and hands it to `decodeValue`; a failure of either becomes the
// result's error text.
template <typename T>
Decoded<T> decode(const QByteArray& body, T (*decodeValue)(const QJsonValue&)) noexcept {
    Decoded<T> result;
    try {
        result.value = decodeValue(parse(body));
    } catch (const Error& e) {
        result.error = e.description();
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// The body decoded on a worker thread (a body may hold up to 32 MiB, too much to parse on the GUI
// thread); a failure throws the road's `Failure::decoding` with the decoder's text.
template <typename Failure, typename T>
QCoro::Task<T> decodeOffThread(QByteArray body, T (*decodeValue)(const QJsonValue&)) {
    QFuture<Decoded<T>> decoding = QtConcurrent::run(&decode<T>, std::move(body), decodeValue);
    Decoded<T> decoded = co_await decoding;
    if (!decoded.value)
        throw Failure::decoding(decoded.error);
    co_return std::move(*decoded.value);
}

} // namespace wobblefen::SchoolResponse
