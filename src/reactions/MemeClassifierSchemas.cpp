#include "reactions/MemeClassifierSchemas.h"

#include "core/Error.h"
#include "core/Json.h"
#include "wire/MemeEmotion.h"

#include <QStringList>

namespace wobblefen::MemeClassifierSchemas {

JSONValue::Object parse(const QByteArray& text) {
    try {
        const JSONValue value = JSONValue::parse(text);
        if (value.isObject())
            return value.toObject();
    } catch (const Error&) {
    }
    return {{QStringLiteral("type"), JSONValue(QStringLiteral("object"))}};
}

const JSONValue::Object& reaction() {
    static const JSONValue::Object schema = [] {
        QStringList names;
        for (const MemeEmotion emotion : allEnumValues<MemeEmotion>())
            names << u'"' + enumName(emotion) + u'"';
        names << QStringLiteral("\"none\"");
        const QString text = QStringLiteral(R"({"type":"object","additionalProperties":false,)"
                                            R"("properties":{"emotion":{"type":"string","enum":[%1]},)"
                                            R"("confidence":{"type":"number"},"reason":{"type":"string"}},)"
                                            R"("required":["emotion","confidence"]})")
                                 .arg(names.join(u','));
        return parse(text.toUtf8());
    }();
    return schema;
}

} // namespace wobblefen::MemeClassifierSchemas
