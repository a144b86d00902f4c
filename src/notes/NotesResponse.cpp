#include "notes/NotesResponse.h"

#include "core/Error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

qint64 count(const QJsonObject& usage, const QString& key) {
    const QJsonValue value = usage.value(key);
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
        std::abs(number) > 9e15)
        throw DecodeError(u"usage."_s + key + u" is not an integer"_s);
    return qint64(number);
}

} // namespace

NotesResponse NotesResponse::decode(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(error.errorString());
    if (!document.isObject())
        throw DecodeError(u"the body is not a JSON object"_s);
    const QJsonObject object = document.object();
    const QJsonValue text = object.value(u"text"_s);
    if (!text.isString())
        throw DecodeError(text.isUndefined() ? u"\"text\" is missing"_s : u"\"text\" is not a string"_s);
    NotesResponse response;
    response.text = text.toString();
    const QJsonValue usage = object.value(u"usage"_s);
    if (!usage.isUndefined() && !usage.isNull()) {
        if (!usage.isObject())
            throw DecodeError(u"\"usage\" is not an object"_s);
        response.usage =
            Usage{count(usage.toObject(), u"inputTokens"_s), count(usage.toObject(), u"outputTokens"_s)};
    }
    return response;
}

} // namespace wobblefen
