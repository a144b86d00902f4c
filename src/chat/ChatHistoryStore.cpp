#include "chat/ChatHistoryStore.h"

#include "core/Log.h"

#include <QDir>
#include <QHash>

namespace wobblefen {

ChatHistoryStore::ChatHistoryStore(std::optional<QString> directory) {
    if (!directory)
        return;
    m_store.emplace(QDir(*directory).filePath(QString::fromLatin1(kFileName)));
    m_messages = m_store->load<QList<ChatMessage>>().value_or(QList<ChatMessage>());
    trim();
}

void ChatHistoryStore::append(ChatMessage message) {
    m_messages.append(std::move(message));
    trim();
    persist();
}

void ChatHistoryStore::update(const QUuid& id, const QString& text) {
    for (ChatMessage& message : m_messages) {
        if (message.id == id) {
            message.text = text;
            persist();
            return;
        }
    }
}

void ChatHistoryStore::trim() {
    if (m_messages.size() > kMaxMessages)
        m_messages.remove(0, m_messages.size() - kMaxMessages);
}

void ChatHistoryStore::persist() {
    if (!m_store)
        return;
    m_store->saveLogged(m_messages, QStringLiteral("chat"));
}

void ChatHistoryStore::clear() {
    m_messages.clear();
    persist();
}

void ChatHistoryStore::removeArchived(const QList<ChatMessage>& archived) {
    QHash<QUuid, const ChatMessage*> byID;
    for (const ChatMessage& message : archived)
        byID.insert(message.id, &message);
    m_messages.removeIf([&byID](const ChatMessage& message) {
        const ChatMessage* copy = byID.value(message.id);
        return copy && *copy == message;
    });
    persist();
}

} // namespace wobblefen
