#include "server/storage/DatabasePool.h"

#include "core/Error.h"
#include "core/Log.h"
#include "server/base/ServerThread.h"
#include "server/storage/HeldRoom.h"

#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace wobblefen::server {

namespace {

// How often waiting work and running statements are looked at while there are any.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);

} // namespace

// Work waiting for a connection of one kind.
struct DatabasePool::Line {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::unique_ptr<Job>> jobs;
    bool stopping = false;
};

// One thread and the connection it owns, serving one line.
class DatabasePool::Worker {
public:
    Worker(const DatabaseConfig& config, HeldRoom* room, Line& line, bool readOnly, int number,
           const ThreadStart& threadStarted)
        : m_config(config), m_room(room), m_line(line), m_readOnly(readOnly) {
        std::promise<void> started;
        m_thread = ServerThread(QStringLiteral("database %1").arg(number).toUtf8().constData(),
                                ServerThread::kWorkStack, [this, &started, &threadStarted] {
                                    if (threadStarted)
                                        threadStarted();
                                    // A SQLite connection is open before the server serves: its log
                                    // and its shared index are made once, with the room given back
                                    // for them on a full disk, and kept while the server runs.
                                    if (m_config.engine == DatabaseConfig::Engine::sqlite) {
                                        try {
                                            connect();
                                        } catch (const StorageFull&) {
                                            m_startFailure = std::current_exception();
                                        } catch (const DatabaseError&) {
                                            // Tried again by the first work that comes.
                                        }
                                    }
                                    started.set_value();
                                    serve();
                                });
        // One after another, so that each thread's start is done before the next one's begins.
        started.get_future().wait();
    }
    ~Worker() { join(); }
    // Why its SQLite connection could not be opened at its start for want of room, or nothing.
    std::exception_ptr startFailure() const { return m_startFailure; }
    // Waits until the thread has stopped.
    void join() { m_thread.join(); }

    // From the pool's watch: see Database::cutIfStalled.
    bool cutIfStalled(qint64 nowMs) {
        const std::lock_guard lock(m_dbGuard);
        return m_db && m_db->cutIfStalled(nowMs);
    }
    void cut() {
        const std::lock_guard lock(m_dbGuard);
        if (m_db)
            m_db->cut();
    }
    bool busy() const { return m_busy; }

private:
    void serve() {
        try {
            connect();
        } catch (const DatabaseError&) {
            // Tried again by the first work that comes.
        }
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock lock(m_line.mutex);
                m_line.wake.wait(lock, [this] { return m_line.stopping || !m_line.jobs.empty(); });
                if (m_line.jobs.empty())
                    break;
                job = std::move(m_line.jobs.front());
                m_line.jobs.pop_front();
                // Under the line's lock, so the watch sees the work either waiting or running.
                m_busy = true;
            }
            execute(*job);
            m_busy = false;
        }
        // The connection is closed on the thread that opened it, one connection at a time: SQLite
        // folds its log back into the file and removes it only when the last connection closes, and
        // two closing at once each see the other and leave it (a start on a full disk then needs room
        // for it).
        static std::mutex closing;
        const std::lock_guard closeOne(closing);
        const std::lock_guard lock(m_dbGuard);
        m_db.reset();
    }

    // A usable connection, opened again when it broke. Throws DatabaseError.
    void connect() {
        try {
            if (!m_db) {
                std::unique_ptr<Database> db = Database::open(m_config, m_room);
                if (m_readOnly)
                    db->run(QStringLiteral("PRAGMA query_only = ON"));
                const std::lock_guard lock(m_dbGuard);
                m_db = std::move(db);
            } else if (m_db->isBroken()) {
                m_db->reconnect();
            } else {
                return;
            }
        } catch (const DatabaseError& e) {
            if (!std::exchange(m_unreachable, true))
                rurezLog(QStringLiteral("database unreachable"), e.description());
            throw;
        }
        if (std::exchange(m_unreachable, false))
            rurezLog(QStringLiteral("database reachable again"));
    }

    void execute(Job& job) {
        // Once the disk was found full: the work's next attempts, freeing room without writing it,
        // then with the room held for such changes.
        bool sparing = false;
        bool released = false;
        const auto restore = qScopeGuard([&] {
            try {
                if (sparing && m_db && !m_db->isBroken())
                    m_db->overwriteFreedContent();
            } catch (const DatabaseError&) {
            }
        });
        for (int attempt = 0;; ++attempt) {
            try {
                connect();
                m_db->startWork();
                if (job.writes())
                    m_db->transaction([&] { job.attempt(*m_db); });
                else
                    job.attempt(*m_db);
                job.succeed();
                m_lacking = false;
                return;
            } catch (const ResourceShortage& e) {
                // Once for as long as it lasts: each request refused for it is logged as served.
                if (!std::exchange(m_lacking, true))
                    rurezLog(QStringLiteral("database work lacked a resource"), e.description());
                job.fail(std::current_exception());
                return;
            } catch (const DatabaseUnavailable& e) {
                if (m_db && m_db->isBroken() && !m_unreachable)
                    rurezLog(QStringLiteral("database connection broke"), e.description());
                if (e.mayRetry() && attempt == 0)
                    continue;
                job.fail(std::current_exception());
                return;
            } catch (const StorageFull& e) {
                // Work that only reads stores nothing: what it lacked (room for SQLite's shared
                // index as it opens again) may well come back, and it is told to come back.
                if (!job.writes()) {
                    if (!std::exchange(m_lacking, true))
                        rurezLog(QStringLiteral("database work lacked a resource"), e.description());
                    job.fail(std::make_exception_ptr(ResourceShortage(e.description())));
                    return;
                }
                // A store refused leaves the room held for deletes as it found it.
                if (m_db)
                    m_db->storeRefused();
                // A change that frees room (a deleted meme) still fits on a full disk when what it
                // frees is not overwritten as well, which would write as much again.
                bool retry = false;
                try {
                    retry = job.writes() && !sparing && m_db && m_db->spareFreedContent();
                } catch (const DatabaseError&) {
                }
                if (retry) {
                    sparing = true;
                    continue;
                }
                // Another process took what the stores left: work that frees room, and has stored
                // nothing, may have the room held for it.
                retry = !released && job.kind() == Kind::freesRoom && m_db && m_db->giveRoomForFreeing();
                if (retry) {
                    released = true;
                    continue;
                }
                job.fail(std::current_exception());
                return;
            } catch (...) {
                job.fail(std::current_exception());
                return;
            }
        }
    }

    const DatabaseConfig m_config;
    HeldRoom* const m_room;
    Line& m_line;
    const bool m_readOnly;
    ServerThread m_thread;
    // Held to replace or drop the connection, and by the watch while it looks at it.
    std::mutex m_dbGuard;
    std::unique_ptr<Database> m_db;
    std::atomic<bool> m_busy = false;
    bool m_unreachable = false;
    // Work failed for want of a resource since the last that went through.
    bool m_lacking = false;
    std::exception_ptr m_startFailure;
};

// One thread that looks after the pool while work is under way: it fails work that waited in line
// too long, and cuts the connection under a statement that the database server stopped answering.
// Idle, it sleeps until work comes.
class DatabasePool::Watch {
public:
    Watch(DatabasePool& pool)
        : m_pool(pool), m_thread("database watch", ServerThread::kSmallStack, [this] { watch(); }) {}
    ~Watch() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void workCame() {
        bool waiting;
        {
            const std::lock_guard lock(m_mutex);
            m_workCame = true;
            waiting = m_waiting;
        }
        // A watch under way looks again within its interval anyway: woken for every piece of work,
        // it cost a switch of threads for each.
        if (waiting)
            m_wake.notify_one();
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        bool active = false;
        while (!m_stopping) {
            if (active)
                m_wake.wait_for(lock, kWatchInterval, [this] { return m_stopping; });
            else {
                m_waiting = true;
                m_wake.wait(lock, [this] { return m_stopping || m_workCame; });
                m_waiting = false;
            }
            m_workCame = false;
            lock.unlock();
            active = lookAfter();
            lock.lock();
        }
    }

    // False when nothing waits or runs.
    bool lookAfter() {
        const qint64 now = Database::steadyMs();
        bool active = false;
        std::vector<std::unique_ptr<Job>> overdue;
        for (const auto& line : m_pool.m_lines) {
            const std::lock_guard lock(line->mutex);
            for (auto it = line->jobs.begin(); it != line->jobs.end();) {
                if (now - (*it)->queuedAt >= m_pool.m_queueWaitMs) {
                    overdue.push_back(std::move(*it));
                    it = line->jobs.erase(it);
                } else {
                    ++it;
                }
            }
            active = active || !line->jobs.empty();
        }
        if (!overdue.empty() && !std::exchange(m_overdueLogged, true))
            rurezLog(QStringLiteral("database work waited too long"),
                     QStringLiteral("%1 requests refused").arg(overdue.size()));
        if (overdue.empty() && !active)
            m_overdueLogged = false;
        for (const auto& job : overdue)
            job->fail(std::make_exception_ptr(
                DatabaseUnavailable(QStringLiteral("no database connection was free in time"), false)));
        for (const auto& worker : m_pool.m_workers) {
            if (m_pool.m_cutting) {
                // A connection opened again after the cut (the work was under way then).
                worker->cut();
                active = active || worker->busy();
                continue;
            }
            if (worker->cutIfStalled(now))
                rurezLog(QStringLiteral("database statement cut"),
                         QStringLiteral("the database server stopped answering"));
            active = active || worker->busy();
        }
        return active;
    }

    DatabasePool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_workCame = false;
    // The watch waits for work to come, rather than looking again within its interval.
    bool m_waiting = false;
    bool m_overdueLogged = false;
    ServerThread m_thread;
};

DatabasePool::DatabasePool(const DatabaseConfig& config, Lifetime lifetime, const ThreadStart& threadStarted)
    : m_config(config), m_engine(config.engine), m_lifetime(std::move(lifetime)),
      m_queueWaitMs(qint64(qMax(1, config.queueWaitSeconds)) * 1000) {
    // Made before the first connection, which makes the database: a room missing beside a database
    // that was there is worth a word in the log.
    if (m_engine == Database::Engine::sqlite && !config.path.isEmpty())
        m_room = std::make_unique<HeldRoom>(config.path, QFileInfo::exists(config.path));
    const int connections = qMax(1, config.connections);
    m_lines.push_back(std::make_unique<Line>());
    const int readers = m_engine == Database::Engine::sqlite ? connections - 1 : 0;
    if (readers > 0)
        m_lines.push_back(std::make_unique<Line>());
    try {
        for (int i = 0; i < connections; ++i) {
            const bool reader = i > 0 && readers > 0;
            m_workers.push_back(std::make_unique<Worker>(config, m_room.get(), *m_lines[reader ? 1 : 0],
                                                         reader, i + 1, threadStarted));
            // A server that could not read its database would answer every request 507: it does
            // not start.
            if (const std::exception_ptr full = m_workers.back()->startFailure())
                std::rethrow_exception(full);
        }
        m_watch = std::make_unique<Watch>(*this);
    } catch (const ThreadStartError&) {
        // The threads that did start end before their lines go.
        refuseWaitingWork();
        m_workers.clear();
        throw;
    } catch (const StorageFull& e) {
        refuseWaitingWork();
        m_workers.clear();
        throw StorageFull(QStringLiteral("the disk has no room to open the database: ") + e.description());
    }
}

DatabasePool::~DatabasePool() {
    refuseWaitingWork();
    // The watch goes on cutting stalled statements meanwhile.
    m_watch->workCame();
    for (const auto& worker : m_workers)
        worker->join();
    m_watch.reset();
    m_workers.clear();
}

std::unique_ptr<Database> DatabasePool::openConnection() const {
    return Database::open(m_config, m_room.get());
}

void DatabasePool::refuseWaitingWork() {
    std::deque<std::unique_ptr<Job>> waiting;
    for (const auto& line : m_lines) {
        std::lock_guard lock(line->mutex);
        line->stopping = true;
        for (auto& job : line->jobs)
            waiting.push_back(std::move(job));
        line->jobs.clear();
        line->wake.notify_all();
    }
    for (const auto& job : waiting)
        job->fail(std::make_exception_ptr(ServerStopping()));
}

void DatabasePool::cutWork() {
    // First no more work, so that none starts on a connection opened again after its cut.
    refuseWaitingWork();
    m_cutting = true;
    for (const auto& worker : m_workers)
        worker->cut();
    m_watch->workCame();
}

void DatabasePool::enqueue(std::unique_ptr<Job> job) {
    Line& line = *m_lines[!job->writes() && m_lines.size() > 1 ? 1 : 0];
    {
        std::lock_guard lock(line.mutex);
        if (line.stopping) {
            job->fail(std::make_exception_ptr(ServerStopping()));
            return;
        }
        job->queuedAt = Database::steadyMs();
        line.jobs.push_back(std::move(job));
    }
    line.wake.notify_one();
    m_watch->workCame();
}

DatabasePool::Handoff::Handoff() : m_loop(QAbstractEventDispatcher::instance()), m_hasLoop(m_loop) {}

void DatabasePool::Handoff::finish() {
    std::coroutine_handle<> waiter;
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        waiter = std::exchange(m_waiter, nullptr);
    }
    if (!waiter)
        return;
    if (!m_hasLoop) { // A thread without an event loop: nothing else would resume it.
        waiter.resume();
        return;
    }
    // A thread that has ended since has nothing left to resume.
    if (QObject* const loop = m_loop)
        QMetaObject::invokeMethod(
            loop, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

bool DatabasePool::Handoff::wait(std::coroutine_handle<> handle) {
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    m_waiter = handle;
    return true;
}

bool DatabasePool::Handoff::finished() {
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

void DatabasePool::logFailure(const QString& what, std::exception_ptr error) {
    rurezLog(what, describeException(error));
}

} // namespace wobblefen::server
