#pragma once

#include "records/ChatMessage.h"
#include "records/JSONFileStore.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace wobblefen {

// The visible chat transcript: the newest 30 messages, oldest first, kept in "chat.json".
// Lives on the GUI thread; every change is written at once, in the background: a history of long
// replies takes longer to encode and write than the GUI thread may stall. One write runs at a time,
// and the changes made while it runs are written as one after it, so the file never goes back to an
// older state. The store waits for its writes when it goes and writes what is left, so a quit leaves
// the last state on disk; so does exit() while the store lives (Qt ends the program so when its
// display goes away), when called on the store's thread.
class ChatHistoryStore {
public:
    static constexpr qsizetype kMaxMessages = 30;
    static constexpr const char* kFileName = "chat.json";

    // With a folder, the history is the file's content (empty when it is missing or does not
    // decode), cut to the newest 30; without one it lives in memory only. Nothing is written here.
    explicit ChatHistoryStore(std::optional<QString> directory);
    ~ChatHistoryStore();
    ChatHistoryStore(const ChatHistoryStore&) = delete;
    ChatHistoryStore& operator=(const ChatHistoryStore&) = delete;

    const QList<ChatMessage>& messages() const { return m_messages; }

    // Adds at the end, trims, writes.
    void append(ChatMessage message);
    // Replaces the text of the first message with that id and writes; an unknown id changes
    // and writes nothing.
    void update(const QUuid& id, const QString& text);
    // Keeps the newest 30; writes nothing.
    void trim();
    // Writes the whole list in the background; a failure is logged and told to the save-failure
    // observers, and the list in memory kept.
    void persist();
    // Empties the history and writes the empty list before it returns: what was wiped is not left
    // on disk by a write still under way.
    void clear();
    // Removes the messages that equal one of `archived` (same id, same content) and writes; messages
    // added or changed since `archived` was read stay.
    void removeArchived(const QList<ChatMessage>& archived);

    // Whether a write of the file is running or waiting.
    bool isWriting() const;
    // Finishes once the writes running or waiting have ended (at once when there are none), so
    // that what reads the file itself (the cloud sync) reads the history as it is shown.
    QFuture<void> written() const;

private:
    void startWrite();
    void finishWrite(quint64 write);
    // Waits for the write under way, then writes what waits on this thread.
    void flush();
    // At exit(): flush() for each store that lives on the exiting thread.
    static void flushAtExit();

    class Writer;

    std::optional<JSONFileStore> m_store;
    QList<ChatMessage> m_messages;
    std::unique_ptr<Writer> m_writer;
};

} // namespace wobblefen
