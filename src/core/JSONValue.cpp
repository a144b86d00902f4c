#include "core/JSONValue.h"

#include "core/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace wobblefen {

JSONValue JSONValue::operator[](const QString& key) const {
    const auto it = m_object.find(key);
    return it == m_object.end() ? JSONValue() : it->second;
}

JSONValue JSONValue::fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return JSONValue(value.toBool());
    case QJsonValue::Double:
        return JSONValue(value.toDouble());
    case QJsonValue::String:
        return JSONValue(value.toString());
    case QJsonValue::Array: {
        Array items;
        const QJsonArray array = value.toArray();
        items.reserve(array.size());
        for (const QJsonValue& item : array)
            items.push_back(fromJson(item));
        return JSONValue(std::move(items));
    }
    case QJsonValue::Object: {
        Object members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace(it.key(), fromJson(it.value()));
        return JSONValue(std::move(members));
    }
    case QJsonValue::Undefined:
        break;
    }
    throw DecodeError(QStringLiteral("unsupported JSON value"));
}

QJsonValue JSONValue::toJson() const {
    switch (m_kind) {
    case Kind::string:
        return m_string;
    case Kind::number:
        return m_number;
    case Kind::boolean:
        return m_bool;
    case Kind::array: {
        QJsonArray array;
        for (const JSONValue& item : m_array)
            array.append(item.toJson());
        return array;
    }
    case Kind::object: {
        QJsonObject object;
        for (const auto& [key, member] : m_object)
            object.insert(key, member.toJson());
        return object;
    }
    case Kind::null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

JSONValue JSONValue::parse(const QByteArray& text) {
    // Wrapping lets QJsonDocument read scalars too.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw DecodeError(QStringLiteral("invalid JSON"));
    return fromJson(document.array().first());
}

QByteArray JSONValue::serialized() const {
    const QJsonValue value = toJson();
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

namespace {

QString numberText(double x) {
    if (std::isfinite(x)) {
        const double rounded = std::round(x); // halves away from zero
        if (rounded == x && std::fabs(x) < 1e15)
            return QString::number(static_cast<long long>(rounded));
    }
    if (std::isnan(x))
        return QStringLiteral("nan");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString JSONValue::displayString() const {
    switch (m_kind) {
    case Kind::string:
        return m_string;
    case Kind::boolean:
        return m_bool ? QStringLiteral("yes") : QStringLiteral("no");
    case Kind::number:
        return numberText(m_number);
    case Kind::array: {
        QStringList parts;
        for (const JSONValue& item : m_array)
            parts << item.displayString();
        return parts.join(QStringLiteral("; "));
    }
    case Kind::object: {
        QStringList parts; // std::map keeps keys in ascending order
        for (const auto& [key, member] : m_object)
            parts << key + QStringLiteral(": ") + member.displayString();
        return parts.join(QStringLiteral(", "));
    }
    case Kind::null:
        break;
    }
    return QStringLiteral("\u2014");
}

std::int64_t JSONValue::clampedInt(double value, std::int64_t lower, std::int64_t upper) {
    if (std::isnan(value) || value <= double(lower))
        return lower;
    if (value >= double(upper))
        return upper;
    return static_cast<std::int64_t>(std::round(value));
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case JSONValue::Kind::string:
        return a.m_string == b.m_string;
    case JSONValue::Kind::number:
        return a.m_number == b.m_number;
    case JSONValue::Kind::boolean:
        return a.m_bool == b.m_bool;
    case JSONValue::Kind::array:
        return a.m_array == b.m_array;
    case JSONValue::Kind::object:
        return a.m_object == b.m_object;
    case JSONValue::Kind::null:
        return true;
    }
    return false;
}

} // namespace wobblefen
