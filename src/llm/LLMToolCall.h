#pragma once

#include "core/JSONValue.h"

#include <QString>

#include <optional>

namespace wobblefen {

// One tool call made by the model.
struct LLMToolCall {
    LLMToolCall() = default;
    // Without `arguments`, they are decoded from `argumentsJSON`; text that is not a JSON object
    // gives an empty map while `argumentsJSON` keeps the text unchanged.
    LLMToolCall(QString id, QString name, QString argumentsJSON,
                std::optional<JSONValue::Object> arguments = std::nullopt,
                std::optional<QString> thoughtSignature = std::nullopt);

    // The model's id, or "call_<index>" when it gave none.
    QString id;
    QString name;
    // The arguments exactly as sent, possibly malformed.
    QString argumentsJSON;
    // Opaque; some services expect it back with the call.
    std::optional<QString> thoughtSignature;
    JSONValue::Object arguments;

    // The members of a JSON object text, or nothing when the text is not one.
    static std::optional<JSONValue::Object> decodeArguments(const QString& json);

    bool operator==(const LLMToolCall&) const = default;
};

} // namespace wobblefen
