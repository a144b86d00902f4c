#pragma once

#include "core/Error.h"
#include "core/JSONValue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// ---- Dates -----------------------------------------------------------------------------------
// Stored dates are UTC, whole seconds, "Z": 2025-03-01T09:30:00Z.
QString isoDateText(const QDateTime& time);
// Reads exactly the stored form; a fraction of a second or an offset gives nothing.
std::optional<QDateTime> parseIsoDateStrict(const QString& text);
// The time truncated to whole seconds, in UTC, as a save and reload would give it back.
QDateTime wholeSeconds(const QDateTime& time);
// The stamp used in names of set-aside and backup files: 2025-03-01T09-30-00Z.
QString fileTimestamp(const QDateTime& time);

// ---- Enumerations ----------------------------------------------------------------------------
// Each persisted enumeration specialises this with `static constexpr std::array names` of
// {value, "caseName"} pairs; values persist as their case names, read case-sensitively.
template <typename E>
struct EnumNames;

template <typename E>
QString enumName(E value) {
    for (const auto& [candidate, name] : EnumNames<E>::names) {
        if (candidate == value)
            return QString::fromLatin1(name);
    }
    return QString();
}

template <typename E>
std::optional<E> enumFromName(const QString& text) {
    for (const auto& [candidate, name] : EnumNames<E>::names) {
        if (text == QLatin1String(name))
            return candidate;
    }
    return std::nullopt;
}

template <typename E>
QList<E> allEnumValues() {
    QList<E> values;
    for (const auto& entry : EnumNames<E>::names)
        values << entry.first;
    return values;
}

// ---- Reading records -------------------------------------------------------------------------
// Reads the members of one JSON object for a record codec. Required readers throw on a missing
// key; every reader throws on a present key of the wrong type; optional readers treat a missing
// key and null alike; defaulted readers give the default for a missing key or null.
class JsonReader {
public:
    JsonReader(const QJsonValue& value, QString recordName);

    const QJsonObject& object() const { return m_object; }
    bool has(const QString& key) const;

    QString string(const QString& key) const;
    std::optional<QString> optString(const QString& key) const;
    QString string(const QString& key, const QString& fallback) const;

    double number(const QString& key) const;
    std::optional<double> optNumber(const QString& key) const;
    double number(const QString& key, double fallback) const;

    int integer(const QString& key) const;
    std::optional<int> optInteger(const QString& key) const;
    int integer(const QString& key, int fallback) const;
    qint64 integer64(const QString& key) const;
    qint64 integer64(const QString& key, qint64 fallback) const;
    std::optional<qint64> optInteger64(const QString& key) const;

    bool boolean(const QString& key) const;
    std::optional<bool> optBoolean(const QString& key) const;
    bool boolean(const QString& key, bool fallback) const;

    QDateTime date(const QString& key) const;
    std::optional<QDateTime> optDate(const QString& key) const;
    QDateTime date(const QString& key, const QDateTime& fallback) const;

    QUuid uuid(const QString& key) const;
    std::optional<QUuid> optUuid(const QString& key) const;

    QJsonObject objectValue(const QString& key) const;
    QJsonArray array(const QString& key) const;
    std::optional<QJsonArray> optArray(const QString& key) const;

    JSONValue jsonValue(const QString& key) const;
    std::optional<JSONValue> optJsonValue(const QString& key) const;

    QStringList stringList(const QString& key) const;
    QStringList stringList(const QString& key, const QStringList& fallback) const;

    template <typename E>
    E enumValue(const QString& key) const {
        return parseEnum<E>(key, string(key));
    }
    template <typename E>
    std::optional<E> optEnum(const QString& key) const {
        const auto text = optString(key);
        if (!text)
            return std::nullopt;
        return parseEnum<E>(key, *text);
    }
    template <typename E>
    E enumValue(const QString& key, E fallback) const {
        return optEnum<E>(key).value_or(fallback);
    }

    // Decodes an array member element by element with `decode` (throws on the first bad one).
    template <typename T, typename Decode>
    QList<T> list(const QString& key, Decode decode) const {
        QList<T> items;
        for (const QJsonValue& item : array(key))
            items << decode(item);
        return items;
    }
    template <typename T, typename Decode>
    QList<T> list(const QString& key, Decode decode, const QList<T>& fallback) const {
        const auto values = optArray(key);
        if (!values)
            return fallback;
        QList<T> items;
        for (const QJsonValue& item : *values)
            items << decode(item);
        return items;
    }

    [[noreturn]] void fail(const QString& key, const QString& problem) const;

private:
    QJsonValue present(const QString& key) const; // Undefined for a missing key or null
    QJsonValue required(const QString& key) const;

    template <typename E>
    E parseEnum(const QString& key, const QString& text) const {
        const auto value = enumFromName<E>(text);
        if (!value)
            fail(key, QStringLiteral("unknown case \"%1\"").arg(text));
        return *value;
    }

    QJsonObject m_object;
    QString m_record;
};

// ---- Writing records -------------------------------------------------------------------------
// Optionals that hold nothing are left out.
namespace JsonWrite {

inline void put(QJsonObject& o, const QString& key, const QString& v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, const char* v) { o.insert(key, QString::fromUtf8(v)); }
inline void put(QJsonObject& o, const QString& key, bool v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, int v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, qint64 v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, double v) { o.insert(key, v); }
void put(QJsonObject& o, const QString& key, const QDateTime& v);
void put(QJsonObject& o, const QString& key, const QUuid& v);
void put(QJsonObject& o, const QString& key, const QStringList& v);
void put(QJsonObject& o, const QString& key, const JSONValue& v);
inline void put(QJsonObject& o, const QString& key, const QJsonValue& v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, const QJsonObject& v) { o.insert(key, v); }
inline void put(QJsonObject& o, const QString& key, const QJsonArray& v) { o.insert(key, v); }

template <typename E>
    requires std::is_enum_v<E>
void put(QJsonObject& o, const QString& key, E v) {
    o.insert(key, enumName(v));
}

template <typename T>
void put(QJsonObject& o, const QString& key, const std::optional<T>& v) {
    if (v)
        put(o, key, *v);
}

template <typename T, typename Encode>
QJsonArray array(const QList<T>& items, Encode encode) {
    QJsonArray out;
    for (const T& item : items)
        out.append(encode(item));
    return out;
}

} // namespace JsonWrite

// ---- Whole-file codecs -----------------------------------------------------------------------
// How JSONFileStore reads and writes a type: records provide `static T fromJson(const QJsonValue&)`
// and `QJsonValue toJson() const`; lists of records are arrays.
template <typename T>
struct JsonCodec {
    static T decode(const QJsonValue& v) { return T::fromJson(v); }
    static QJsonValue encode(const T& value) { return value.toJson(); }
};

template <typename T>
struct JsonCodec<QList<T>> {
    static QList<T> decode(const QJsonValue& v) {
        if (!v.isArray())
            throw DecodeError(QStringLiteral("expected an array"));
        QList<T> items;
        const QJsonArray array = v.toArray();
        items.reserve(array.size());
        for (const QJsonValue& item : array)
            items << JsonCodec<T>::decode(item);
        return items;
    }
    static QJsonValue encode(const QList<T>& items) {
        QJsonArray array;
        for (const T& item : items)
            array.append(JsonCodec<T>::encode(item));
        return array;
    }
};

// Pretty-printed UTF-8 with sorted keys and "/" escaped as "\/"; throws EncodeError for a
// number that is not finite.
QByteArray encodeJsonDocument(const QJsonValue& value);
// Parses a whole document of any JSON value; throws DecodeError.
QJsonValue decodeJsonDocument(const QByteArray& bytes);

} // namespace wobblefen
