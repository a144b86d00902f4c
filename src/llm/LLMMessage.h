#pragma once

#include "core/Json.h"
#include "llm/LLMToolCall.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// One message sent to a model.
struct LLMMessage {
    enum class Role { system, user, assistant, tool };

    Role role = Role::user;
    QString content;
    // One attached JPEG image; only a user message sends it.
    std::optional<QByteArray> imageJPEG = std::nullopt;
    // The tool calls an assistant message made.
    std::optional<QList<LLMToolCall>> toolCalls = std::nullopt;
    // On a tool message: the id of the call it answers.
    std::optional<QString> toolCallID = std::nullopt;

    // "system", "user", "assistant", "tool".
    static QString roleName(Role role);
    // Exactly one of the four names (case-sensitive), else nothing.
    static std::optional<Role> roleFromName(const QString& name);

    bool operator==(const LLMMessage&) const = default;
};

template <> struct EnumNames<LLMMessage::Role> {
    static constexpr std::array names{
        std::pair{LLMMessage::Role::system, "system"},
        std::pair{LLMMessage::Role::user, "user"},
        std::pair{LLMMessage::Role::assistant, "assistant"},
        std::pair{LLMMessage::Role::tool, "tool"},
    };
};

inline QString LLMMessage::roleName(Role role) {
    return enumName(role);
}

inline std::optional<LLMMessage::Role> LLMMessage::roleFromName(const QString& name) {
    return enumFromName<Role>(name);
}

// Roles hash by their name.
inline size_t qHash(LLMMessage::Role role, size_t seed = 0) {
    return qHash(LLMMessage::roleName(role), seed);
}

} // namespace wobblefen
