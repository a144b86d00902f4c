#include "core/Json.h"

#include "core/Uuid.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace wobblefen {

QString isoDateText(const QDateTime& time) {
    return wholeSeconds(time).toString(Qt::ISODate);
}

QDateTime wholeSeconds(const QDateTime& time) {
    const qint64 seconds = time.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

std::optional<QDateTime> parseIsoDateStrict(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

QString fileTimestamp(const QDateTime& time) {
    return isoDateText(time).replace(u':', u'-');
}

// ---- JsonReader ------------------------------------------------------------------------------

JsonReader::JsonReader(const QJsonValue& value, QString recordName) : m_record(std::move(recordName)) {
    if (!value.isObject())
        throw DecodeError(m_record + QStringLiteral(": expected an object"));
    m_object = value.toObject();
}

void JsonReader::fail(const QString& key, const QString& problem) const {
    throw DecodeError(QStringLiteral("%1.%2: %3").arg(m_record, key, problem));
}

bool JsonReader::has(const QString& key) const {
    const QJsonValue v = m_object.value(key);
    return !v.isUndefined() && !v.isNull();
}

QJsonValue JsonReader::present(const QString& key) const {
    const QJsonValue v = m_object.value(key);
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

QJsonValue JsonReader::required(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        fail(key, QStringLiteral("missing"));
    return v;
}

namespace {

QString typeName(QJsonValue::Type type) {
    switch (type) {
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

} // namespace

#define WOBBLEFEN_EXPECT(v, jsonType)                                                                    \
    if ((v).type() != QJsonValue::jsonType)                                                              \
    fail(key, QStringLiteral("expected %1, found %2").arg(typeName(QJsonValue::jsonType), typeName((v).type())))

QString JsonReader::string(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, String);
    return v.toString();
}

std::optional<QString> JsonReader::optString(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        return std::nullopt;
    WOBBLEFEN_EXPECT(v, String);
    return v.toString();
}

QString JsonReader::string(const QString& key, const QString& fallback) const {
    return optString(key).value_or(fallback);
}

double JsonReader::number(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, Double);
    return v.toDouble();
}

std::optional<double> JsonReader::optNumber(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        return std::nullopt;
    WOBBLEFEN_EXPECT(v, Double);
    return v.toDouble();
}

double JsonReader::number(const QString& key, double fallback) const {
    return optNumber(key).value_or(fallback);
}

namespace {

bool isWhole(double x, double lower, double upper) {
    return std::isfinite(x) && std::trunc(x) == x && x >= lower && x <= upper;
}

} // namespace

int JsonReader::integer(const QString& key) const {
    const double x = number(key);
    if (!isWhole(x, INT_MIN, INT_MAX))
        fail(key, QStringLiteral("expected an integer"));
    return int(x);
}

std::optional<int> JsonReader::optInteger(const QString& key) const {
    const auto x = optNumber(key);
    if (!x)
        return std::nullopt;
    if (!isWhole(*x, INT_MIN, INT_MAX))
        fail(key, QStringLiteral("expected an integer"));
    return int(*x);
}

int JsonReader::integer(const QString& key, int fallback) const {
    return optInteger(key).value_or(fallback);
}

qint64 JsonReader::integer64(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, Double);
    if (!isWhole(v.toDouble(), -9.2e18, 9.2e18))
        fail(key, QStringLiteral("expected an integer"));
    return v.toInteger();
}

qint64 JsonReader::integer64(const QString& key, qint64 fallback) const {
    return has(key) ? integer64(key) : fallback;
}

std::optional<qint64> JsonReader::optInteger64(const QString& key) const {
    if (!has(key))
        return std::nullopt;
    return integer64(key);
}

bool JsonReader::boolean(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, Bool);
    return v.toBool();
}

std::optional<bool> JsonReader::optBoolean(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        return std::nullopt;
    WOBBLEFEN_EXPECT(v, Bool);
    return v.toBool();
}

bool JsonReader::boolean(const QString& key, bool fallback) const {
    return optBoolean(key).value_or(fallback);
}

QDateTime JsonReader::date(const QString& key) const {
    const QString text = string(key);
    const auto time = parseIsoDateStrict(text);
    if (!time)
        fail(key, QStringLiteral("expected an ISO-8601 date, found \"%1\"").arg(text));
    return *time;
}

std::optional<QDateTime> JsonReader::optDate(const QString& key) const {
    if (!has(key))
        return std::nullopt;
    return date(key);
}

QDateTime JsonReader::date(const QString& key, const QDateTime& fallback) const {
    return optDate(key).value_or(fallback);
}

QUuid JsonReader::uuid(const QString& key) const {
    const QString text = string(key);
    const auto id = parseUuid(text);
    if (!id)
        fail(key, QStringLiteral("expected a UUID"));
    return *id;
}

std::optional<QUuid> JsonReader::optUuid(const QString& key) const {
    if (!has(key))
        return std::nullopt;
    return uuid(key);
}

QJsonObject JsonReader::objectValue(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, Object);
    return v.toObject();
}

QJsonArray JsonReader::array(const QString& key) const {
    const QJsonValue v = required(key);
    WOBBLEFEN_EXPECT(v, Array);
    return v.toArray();
}

std::optional<QJsonArray> JsonReader::optArray(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        return std::nullopt;
    WOBBLEFEN_EXPECT(v, Array);
    return v.toArray();
}

JSONValue JsonReader::jsonValue(const QString& key) const {
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined())
        fail(key, QStringLiteral("missing"));
    return JSONValue::fromJson(v);
}

std::optional<JSONValue> JsonReader::optJsonValue(const QString& key) const {
    const QJsonValue v = present(key);
    if (v.isUndefined())
        return std::nullopt;
    return JSONValue::fromJson(v);
}

QStringList JsonReader::stringList(const QString& key) const {
    QStringList items;
    for (const QJsonValue& item : array(key)) {
        if (!item.isString())
            fail(key, QStringLiteral("expected an array of strings"));
        items << item.toString();
    }
    return items;
}

QStringList JsonReader::stringList(const QString& key, const QStringList& fallback) const {
    return has(key) ? stringList(key) : fallback;
}

#undef WOBBLEFEN_EXPECT

// ---- JsonWrite -------------------------------------------------------------------------------

namespace JsonWrite {

void put(QJsonObject& o, const QString& key, const QDateTime& v) {
    o.insert(key, isoDateText(v));
}

void put(QJsonObject& o, const QString& key, const QUuid& v) {
    o.insert(key, uuidText(v));
}

void put(QJsonObject& o, const QString& key, const QStringList& v) {
    o.insert(key, QJsonArray::fromStringList(v));
}

void put(QJsonObject& o, const QString& key, const JSONValue& v) {
    o.insert(key, v.toJson());
}

} // namespace JsonWrite

// ---- Documents -------------------------------------------------------------------------------

namespace {

void requireFinite(const QJsonValue& value) {
    if (value.isDouble() && !std::isfinite(value.toDouble()))
        throw EncodeError(QStringLiteral("a number is not finite"));
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            requireFinite(item);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            requireFinite(it.value());
    }
}

} // namespace

QByteArray encodeJsonDocument(const QJsonValue& value) {
    requireFinite(value);
    QByteArray bytes;
    if (value.isObject()) {
        bytes = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    } else if (value.isArray()) {
        bytes = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    } else {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        bytes = wrapped.mid(1, wrapped.size() - 2);
    }
    // A "/" can only occur inside strings in JSON text, so escaping every one is exact.
    bytes.replace("/", "\\/");
    return bytes;
}

QJsonValue decodeJsonDocument(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "\n]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                        : QStringLiteral("no JSON value");
        throw DecodeError(QStringLiteral("the data is not valid JSON (%1)").arg(reason));
    }
    return document.array().first();
}

} // namespace wobblefen
