#include "server/DatabasePool.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace wobblefen::server {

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
    Worker(const DatabaseConfig& config, Line& line, bool readOnly, int number)
        : m_config(config), m_line(line), m_readOnly(readOnly) {
        m_thread.reset(QThread::create([this] { serve(); }));
        m_thread->setObjectName(QStringLiteral("database %1").arg(number));
        m_thread->start();
    }
    ~Worker() { m_thread->wait(); }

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
            }
            execute(*job);
        }
        // The connection is closed on the thread that opened it.
        m_db.reset();
    }

    // A usable connection, opened again when it broke. Throws DatabaseError.
    void connect() {
        try {
            if (!m_db) {
                m_db = Database::open(m_config);
                if (m_readOnly)
                    m_db->run(QStringLiteral("PRAGMA query_only = ON"));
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
        for (int attempt = 0;; ++attempt) {
            try {
                connect();
                m_db->startWork();
                if (job.writes())
                    m_db->transaction([&] { job.attempt(*m_db); });
                else
                    job.attempt(*m_db);
                job.succeed();
                return;
            } catch (const DatabaseUnavailable& e) {
                if (m_db && m_db->isBroken() && !m_unreachable)
                    rurezLog(QStringLiteral("database connection broke"), e.description());
                if (e.mayRetry() && attempt == 0)
                    continue;
                job.fail(std::current_exception());
                return;
            } catch (...) {
                job.fail(std::current_exception());
                return;
            }
        }
    }

    const DatabaseConfig m_config;
    Line& m_line;
    const bool m_readOnly;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Database> m_db;
    bool m_unreachable = false;
};

DatabasePool::DatabasePool(const DatabaseConfig& config, Lifetime lifetime)
    : m_engine(config.engine), m_lifetime(std::move(lifetime)) {
    const int connections = qMax(1, config.connections);
    m_lines.push_back(std::make_unique<Line>());
    const int readers = m_engine == Database::Engine::sqlite ? connections - 1 : 0;
    if (readers > 0)
        m_lines.push_back(std::make_unique<Line>());
    for (int i = 0; i < connections; ++i) {
        const bool reader = i > 0 && readers > 0;
        m_workers.push_back(std::make_unique<Worker>(config, *m_lines[reader ? 1 : 0], reader, i + 1));
    }
}

DatabasePool::~DatabasePool() {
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
    m_workers.clear();
}

void DatabasePool::enqueue(std::unique_ptr<Job> job) {
    Line& line = *m_lines[!job->writes() && m_lines.size() > 1 ? 1 : 0];
    {
        std::lock_guard lock(line.mutex);
        if (line.stopping) {
            job->fail(std::make_exception_ptr(ServerStopping()));
            return;
        }
        line.jobs.push_back(std::move(job));
    }
    line.wake.notify_one();
}

void DatabasePool::logFailure(const QString& what, std::exception_ptr error) {
    rurezLog(what, describeException(error));
}

} // namespace wobblefen::server
