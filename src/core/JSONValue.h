#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace wobblefen {

// The one dynamic JSON value of the app: tool schemas and arguments, action payloads,
// proposed setting values, reference-item details. A plain value: copies share nothing.
class JSONValue {
public:
    enum class Kind { string, number, boolean, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;

    JSONValue() = default; // null
    JSONValue(const QString& text) : m_kind(Kind::string), m_string(text) {}
    JSONValue(const char* text) : m_kind(Kind::string), m_string(QString::fromUtf8(text)) {}
    JSONValue(double number) : m_kind(Kind::number), m_number(number) {}
    JSONValue(int number) : m_kind(Kind::number), m_number(number) {}
    JSONValue(bool value) : m_kind(Kind::boolean), m_bool(value) {}
    JSONValue(Array items) : m_kind(Kind::array), m_array(std::move(items)) {}
    JSONValue(Object members) : m_kind(Kind::object), m_object(std::move(members)) {}

    static JSONValue null() { return JSONValue(); }

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::null; }
    bool isString() const { return m_kind == Kind::string; }
    bool isNumber() const { return m_kind == Kind::number; }
    bool isBool() const { return m_kind == Kind::boolean; }
    bool isArray() const { return m_kind == Kind::array; }
    bool isObject() const { return m_kind == Kind::object; }

    // Payload accessors; the wrong kind gives an empty payload.
    QString toString() const { return m_string; }
    double toNumber() const { return m_number; }
    bool toBool() const { return m_bool; }
    const Array& toArray() const { return m_array; }
    const Object& toObject() const { return m_object; }
    // The member `key` of an object, or null.
    JSONValue operator[](const QString& key) const;

    // Throws DecodeError("unsupported JSON value") for an undefined value.
    static JSONValue fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    // Parses JSON text of any kind of value; throws DecodeError when it is not JSON.
    static JSONValue parse(const QByteArray& text);
    // Compact JSON text (keys sorted).
    QByteArray serialized() const;

    // The short text form used in prompts, tool results and screens.
    QString displayString() const;

    // A number turned into an integer inside [lower, upper]; NaN gives lower.
    static std::int64_t clampedInt(double value, std::int64_t lower, std::int64_t upper);

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    Kind m_kind = Kind::null;
    QString m_string;
    double m_number = 0;
    bool m_bool = false;
    Array m_array;
    Object m_object;
};

} // namespace wobblefen
