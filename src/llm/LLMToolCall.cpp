#include "llm/LLMToolCall.h"

#include "core/Error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen {

LLMToolCall::LLMToolCall(QString id, QString name, QString argumentsJSON,
                         std::optional<JSONValue::Object> arguments, std::optional<QString> thoughtSignature)
    : id(std::move(id)), name(std::move(name)), argumentsJSON(std::move(argumentsJSON)),
      thoughtSignature(std::move(thoughtSignature)) {
    if (arguments)
        this->arguments = std::move(*arguments);
    else
        this->arguments = decodeArguments(this->argumentsJSON).value_or(JSONValue::Object());
}

std::optional<JSONValue::Object> LLMToolCall::decodeArguments(const QString& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return JSONValue::fromJson(document.object()).toObject();
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace wobblefen
