#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// One entry of the chat transcript. Read strictly: a missing or mistyped key fails the entry, and
// with it the whole file that holds it.
struct ChatMessage {
    enum class Role { user, assistant, system };

    ChatMessage() = default;
    ChatMessage(QUuid id, Role role, QString text, QDateTime timestamp, bool hadImage,
                std::optional<QUuid> sessionID = std::nullopt,
                std::optional<QUuid> relatedInterventionID = std::nullopt)
        : id(id), role(role), text(std::move(text)), timestamp(std::move(timestamp)), hadImage(hadImage),
          sessionID(sessionID), relatedInterventionID(relatedInterventionID) {}

    QUuid id;
    Role role = Role::user;
    QString text;
    QDateTime timestamp;
    // Whether a screenshot went with the entry; the record never holds image data.
    bool hadImage = false;
    // The daily session that was active when the entry was written.
    std::optional<QUuid> sessionID;
    // The intervention record a proactive message belongs to.
    std::optional<QUuid> relatedInterventionID;

    bool operator==(const ChatMessage&) const = default;

    static ChatMessage fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<ChatMessage::Role> {
    static constexpr std::array names{
        std::pair{ChatMessage::Role::user, "user"},
        std::pair{ChatMessage::Role::assistant, "assistant"},
        std::pair{ChatMessage::Role::system, "system"},
    };
};

} // namespace wobblefen
