#pragma once

#include "records/ChatMessage.h"
#include "records/JSONFileStore.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// The visible chat transcript: the newest 30 messages, oldest first, kept in "chat.json".
// Lives on the GUI thread; every change is written at once.
class ChatHistoryStore {
public:
    static constexpr qsizetype kMaxMessages = 30;
    static constexpr const char* kFileName = "chat.json";

    // With a folder, the history is the file's content (empty when it is missing or does not
    // decode), cut to the newest 30; without one it lives in memory only. Nothing is written here.
    explicit ChatHistoryStore(std::optional<QString> directory);

    const QList<ChatMessage>& messages() const { return m_messages; }

    // Adds at the end, trims, writes.
    void append(ChatMessage message);
    // Replaces the text of the first message with that id and writes; an unknown id changes
    // and writes nothing.
    void update(const QUuid& id, const QString& text);
    // Keeps the newest 30; writes nothing.
    void trim();
    // Writes the whole list; a failure is logged and the list in memory kept.
    void persist();
    // Empties the history and writes the empty list.
    void clear();
    // Removes the messages that equal one of `archived` (same id, same content) and writes; messages
    // added or changed since `archived` was read stay.
    void removeArchived(const QList<ChatMessage>& archived);

private:
    std::optional<JSONFileStore> m_store;
    QList<ChatMessage> m_messages;
};

} // namespace wobblefen
