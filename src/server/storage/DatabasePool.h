#pragma once

#include "core/Clock.h"
#include "server/base/Lifetime.h"
#include "server/storage/Database.h"
#include "server/storage/DatabaseConfig.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace wobblefen::server {

class HeldRoom;

// The moment a request came in, as the clock of the work done for it on another thread (the
// server's clock is read on the server's own thread only).
class SnapshotClock final : public Clock {
public:
    explicit SnapshotClock(QDateTime now) : m_now(std::move(now)) {}
    QDateTime now() const override { return m_now; }

private:
    QDateTime m_now;
};

// The server's database work, off its event loop: a fixed number of threads that each own one
// connection (a Qt Sql connection belongs to the thread that opened it). Work is a function of a
// connection; it waits in line for a free connection of its kind, and its result or exception
// comes back to the coroutine that awaits it on the server's thread.
//
// On PostgreSQL every connection takes reads and writes. On SQLite one connection writes and the
// others only read: the file has one writer at a time anyway, and under its write-ahead log
// readers never wait for it.
//
// Callers make the task in a statement of its own and then await it: g++ 12 may destroy a
// temporary argument inside a co_await expression twice, and the work's captures are such an
// argument.
//
// A write runs as one transaction. When a connection is found broken on the first statement of a
// transaction (a restart of the database server closed it), it is opened again and the work runs
// once more. A break found later, when a commit may or may not have happened, fails the work with
// DatabaseUnavailable, and the connection is opened again before the next work.
//
// Work that waits in line longer than the configured wait fails with DatabaseUnavailable, and so
// does a statement whose database server stopped answering (its connection is cut): a stalled
// database holds no request for long. Work that only reads and finds the disk full (SQLite could not
// grow its shared index) fails with ResourceShortage: it stores nothing, and may go through shortly.
//
// On SQLite the pool keeps the room held on the disk for work that frees room (see HeldRoom), one
// keeper for all its connections.
class DatabasePool {
public:
    // Run on each connection's thread as it starts, before its work, and before the next one starts.
    using ThreadStart = std::function<void()>;
    // What a job does, for the line it waits in and whether it may have the room held for deletes.
    enum class Kind { reads, writes, freesRoom };

    // Starts the threads, one after another; each runs `threadStarted` (when given), then opens its
    // connection, on SQLite before the next thread starts. A connection that cannot be opened now is
    // tried again by the work that needs it. Throws ThreadStartError when a thread cannot start, and
    // StorageFull when a SQLite connection cannot be opened for want of room.
    DatabasePool(const DatabaseConfig& config, Lifetime lifetime, const ThreadStart& threadStarted);
    // Waits for the work under way (a stalled statement is cut as usual); work still waiting fails
    // with ServerStopping.
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    Database::Engine engine() const { return m_engine; }

    // A connection of the calling thread's own beside the pool's, sharing their room held for
    // deletes (the schema's upgrade at start runs on one). Throws DatabaseError.
    std::unique_ptr<Database> openConnection() const;

    // The server stops without waiting any longer: work still waiting fails with ServerStopping, no
    // more is taken, and the statements under way are cut as if the database server had stopped
    // answering, so the threads end at once even when it has.
    void cutWork();

    // Runs `work(Database&)`, which only reads, and gives what it returns. After the wait, throws
    // ServerStopping when the server has gone.
    template <typename Work> QCoro::Task<std::invoke_result_t<Work&, Database&>> read(Work work) {
        return run<std::invoke_result_t<Work&, Database&>>(Kind::reads, std::move(work));
    }
    // Runs `work(Database&)` in one transaction that may write.
    template <typename Work> QCoro::Task<std::invoke_result_t<Work&, Database&>> write(Work work) {
        return run<std::invoke_result_t<Work&, Database&>>(Kind::writes, std::move(work));
    }
    // As write, for work that frees room (a delete): on a full disk it may have the room held for
    // such work.
    template <typename Work> QCoro::Task<std::invoke_result_t<Work&, Database&>> writeFreeingRoom(Work work) {
        return run<std::invoke_result_t<Work&, Database&>>(Kind::freesRoom, std::move(work));
    }
    // A write nobody waits for; a failure is logged with `what` ("purge failed").
    template <typename Work> void post(QString what, Work work) {
        enqueue(std::make_unique<PostedJob<Work>>(std::move(what), std::move(work)));
    }

    // Work run on a connection, once or (after a break on a transaction's first statement) twice.
    class Job {
    public:
        explicit Job(Kind kind) : m_kind(kind) {}
        virtual ~Job() = default;
        bool writes() const { return m_kind != Kind::reads; }
        Kind kind() const { return m_kind; }
        // When it joined its line (Database::steadyMs).
        qint64 queuedAt = 0;
        // Runs the work once and keeps its result; throws what it throws.
        virtual void attempt(Database& db) = 0;
        // Hands out the kept result, once the work's transaction is committed.
        virtual void succeed() = 0;
        virtual void fail(std::exception_ptr error) = 0;

    private:
        Kind m_kind;
    };

private:
    // Where a job's outcome meets the coroutine that awaits it: the coroutine is resumed from the
    // event loop of the thread it awaits on. (A QFuture's watcher posted several events to that
    // loop for every job, each waking it.)
    class Handoff {
    public:
        Handoff();
        // From the worker, once the outcome is in place.
        void finish();
        // False when the outcome is already in place, so that the coroutine goes on at once.
        bool wait(std::coroutine_handle<> handle);
        bool finished();

    private:
        std::mutex m_mutex;
        bool m_finished = false;
        std::coroutine_handle<> m_waiter;
        // The awaiting thread's event dispatcher, gone with its thread; none when the thread has no
        // event loop.
        QPointer<QObject> m_loop;
        bool m_hasLoop;
    };

    template <typename Result> struct Outcome final : Handoff {
        struct Nothing {};
        std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> value;
        std::exception_ptr error;
    };

    // Holds no reference of its own: g++ 12 may destroy a temporary inside a co_await twice.
    template <typename Result> struct Awaiter {
        Outcome<Result>* outcome;
        bool await_ready() { return outcome->finished(); }
        bool await_suspend(std::coroutine_handle<> handle) { return outcome->wait(handle); }
        void await_resume() const noexcept {}
    };

    template <typename Result, typename Work> class AwaitedJob final : public Job {
    public:
        AwaitedJob(Kind kind, Work work, std::shared_ptr<Outcome<Result>> outcome)
            : Job(kind), m_work(std::move(work)), m_outcome(std::move(outcome)) {}
        void attempt(Database& db) override {
            if constexpr (std::is_void_v<Result>)
                m_work(db);
            else
                m_result.emplace(m_work(db));
        }
        void succeed() override {
            if constexpr (std::is_void_v<Result>)
                m_outcome->value.emplace();
            else
                m_outcome->value.emplace(std::move(*m_result));
            m_outcome->finish();
        }
        void fail(std::exception_ptr error) override {
            m_outcome->error = error;
            m_outcome->finish();
        }

    private:
        Work m_work;
        std::shared_ptr<Outcome<Result>> m_outcome;
        std::optional<std::conditional_t<std::is_void_v<Result>, typename Outcome<Result>::Nothing, Result>>
            m_result;
    };

    template <typename Work> class PostedJob final : public Job {
    public:
        PostedJob(QString what, Work work)
            : Job(Kind::writes), m_what(std::move(what)), m_work(std::move(work)) {}
        void attempt(Database& db) override { m_work(db); }
        void succeed() override {}
        void fail(std::exception_ptr error) override { logFailure(m_what, error); }

    private:
        QString m_what;
        Work m_work;
    };

    template <typename Result, typename Work> QCoro::Task<Result> run(Kind kind, Work work) {
        auto outcome = std::make_shared<Outcome<Result>>();
        const Lifetime lifetime = m_lifetime;
        enqueue(std::make_unique<AwaitedJob<Result, Work>>(kind, std::move(work), outcome));
        co_await Awaiter<Result>{outcome.get()};
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if (!lifetime.alive())
            throw ServerStopping();
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome->value);
    }

    static void logFailure(const QString& what, std::exception_ptr error);
    // No more work is taken; what still waits fails with ServerStopping.
    void refuseWaitingWork();
    void enqueue(std::unique_ptr<Job> job);

    struct Line;
    class Worker;
    class Watch;

    const DatabaseConfig m_config;
    const Database::Engine m_engine;
    const Lifetime m_lifetime;
    const qint64 m_queueWaitMs;
    // cutWork was called: every connection is cut, also one opened afterwards.
    std::atomic<bool> m_cutting = false;
    // SQLite: the room held for deletes, which the connections outlive.
    std::unique_ptr<HeldRoom> m_room;
    // Writes, then (on SQLite, when there are readers) reads.
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // Fails work that waited too long and cuts stalled statements, also while the destructor waits
    // for the workers.
    std::unique_ptr<Watch> m_watch;
};

} // namespace wobblefen::server
