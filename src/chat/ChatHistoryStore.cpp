#include "chat/ChatHistoryStore.h"

#include "core/Error.h"

#include <QDir>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <utility>

namespace wobblefen {

namespace {

// The history put in place of the file, on whichever thread calls it.
void writeHistory(const JSONFileStore* store, const QList<ChatMessage>& messages) {
    const QString what = QStringLiteral("chat");
    try {
        store->saveLogged(messages, what);
    } catch (...) {
        JSONFileStore::reportSaveFailure(what, describeException(std::current_exception()));
    }
}

// The stores that live, for exit(): it ends the program without destroying them.
struct LiveStores {
    QMutex mutex;
    QList<ChatHistoryStore*> stores;
};

LiveStores& liveStores() {
    static LiveStores live;
    return live;
}

} // namespace

// The write under way, and whether a change came while it ran. Writes go to a thread of their own
// (one, which ends after a while without writes): the shared pool may be held by calls that wait
// long, and the history does not wait behind them. Also the context of each write's completion, so
// none arrives after the store has gone.
class ChatHistoryStore::Writer final : public QObject {
public:
    Writer() { pool.setMaxThreadCount(1); }

    QThreadPool pool;
    // The thread the store lives on.
    QThread* owner = QThread::currentThread();
    std::optional<QFuture<void>> running;
    // The number of the last write started: a completion of an earlier one (waited for already)
    // is not this one's.
    quint64 serial = 0;
    bool again = false;
    // Finished once no write runs or waits: what written() hands out.
    std::optional<QPromise<void>> settled;

    void settle() {
        if (settled) {
            settled->finish();
            settled.reset();
        }
    }
};

ChatHistoryStore::ChatHistoryStore(std::optional<QString> directory) : m_writer(std::make_unique<Writer>()) {
    if (!directory)
        return;
    {
        LiveStores& live = liveStores();
        const QMutexLocker locker(&live.mutex);
        live.stores.append(this);
    }
    m_store.emplace(QDir(*directory).filePath(QString::fromLatin1(kFileName)));
    m_messages = m_store->load<QList<ChatMessage>>().value_or(QList<ChatMessage>());
    trim();
}

ChatHistoryStore::~ChatHistoryStore() {
    if (m_store) {
        LiveStores& live = liveStores();
        const QMutexLocker locker(&live.mutex);
        live.stores.removeOne(this);
    }
    flush();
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
    if (m_writer->running) {
        m_writer->again = true;
        return;
    }
    startWrite();
}

void ChatHistoryStore::clear() {
    m_messages.clear();
    if (!m_store)
        return;
    m_writer->again = true;
    flush();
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

bool ChatHistoryStore::isWriting() const {
    return m_writer->running.has_value();
}

QFuture<void> ChatHistoryStore::written() const {
    if (m_writer->settled)
        return m_writer->settled->future();
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

void ChatHistoryStore::startWrite() {
    // Registered at the first write rather than at the first store, so that it runs before the
    // statics a write uses that were made by then go (exit() ends those in the reverse order).
    static const bool flushesAtExit = std::atexit(&ChatHistoryStore::flushAtExit) == 0;
    Q_UNUSED(flushesAtExit);
    if (!m_writer->settled) {
        m_writer->settled.emplace();
        m_writer->settled->start();
    }
    const quint64 write = ++m_writer->serial;
    // The copy shares the messages with the store until either changes; the file's store is the
    // write's alone until it ends, one write at a time.
    const QFuture<void> writing = QtConcurrent::run(&m_writer->pool, &writeHistory, &*m_store, m_messages);
    // A watcher rather than a continuation: the writer's thread may still be reporting the end of a
    // write while the store goes, and a watcher leaves that future cleanly when it is destroyed.
    auto* watcher = new QFutureWatcher<void>(m_writer.get());
    QObject::connect(watcher, &QFutureWatcher<void>::finished, m_writer.get(), [this, watcher, write] {
        watcher->deleteLater();
        finishWrite(write);
    });
    watcher->setFuture(writing);
    m_writer->running = writing;
}

void ChatHistoryStore::finishWrite(quint64 write) {
    if (!m_writer->running || write != m_writer->serial)
        return;
    m_writer->running.reset();
    if (std::exchange(m_writer->again, false))
        startWrite();
    else
        m_writer->settle();
}

void ChatHistoryStore::flush() {
    if (!m_store)
        return;
    if (m_writer->running) {
        m_writer->running->waitForFinished();
        m_writer->running.reset();
    }
    if (std::exchange(m_writer->again, false))
        writeHistory(&*m_store, m_messages);
    m_writer->settle();
}

void ChatHistoryStore::flushAtExit() {
    LiveStores& live = liveStores();
    const QMutexLocker locker(&live.mutex);
    for (ChatHistoryStore* store : std::as_const(live.stores))
        if (store->m_writer->owner == QThread::currentThread())
            store->flush();
}

} // namespace wobblefen
