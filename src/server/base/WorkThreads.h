#pragma once

#include "server/base/Lifetime.h"

#include <cstddef>

#include <QFuture>
#include <QPromise>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wobblefen::server {

// Work handed off the event loop found no thread to run it: the system would not start one and
// none of the server's was alive to take it. The request is refused at once (503).
class NoThreadForWork final : public Error {
public:
    QString description() const override { return QStringLiteral("no thread could be had for the work"); }
};

// The threads that run what would hold the server's event loop: hashing a body, checking a
// submitted pack, encoding meeting audio. Started as work comes, up to a number, each ending after
// a while without work. Every handing-off of work goes through here: a thread the system will not
// make is known at once (QThreadPool only warns and then keeps the work, and the process's exit
// waits for it, forever), and the work then waits for a thread that is alive, or, with none, fails
// with NoThreadForWork. The threads run detached: stopping never waits for stuck work.
class WorkThreads {
public:
    explicit WorkThreads(int maxThreads = defaultMaxThreads());
    // Threads named `threadName` on stacks of `stackBytes`. Without `waitForBusyThreads`, work that
    // no idle thread takes and no new thread can be started for is refused at once, though threads
    // are alive: for work that may never end (a name lookup the resolver holds), behind which it
    // would wait as long.
    WorkThreads(int maxThreads, const char* threadName, std::size_t stackBytes, bool waitForBusyThreads);
    // Work that has not started fails with ServerStopping; work under way runs on to its end.
    ~WorkThreads();
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    static int defaultMaxThreads();
    // Work of any WorkThreads of the process that is running now.
    static int runningWork();

    // Runs `function(arguments...)` on one of the threads and gives what it returns, or rethrows
    // what it threw. Throws NoThreadForWork when it could not be handed to a thread. A plain
    // function and values: g++ 12 mishandles lambdas that capture in coroutine bodies.
    template <typename F, typename... A>
    QCoro::Task<std::invoke_result_t<F&, A...>> run(F function, A... arguments) {
        using Result = std::invoke_result_t<F&, A...>;
        const QFuture<Result> future = start(std::move(function), std::move(arguments)...);
        if constexpr (std::is_void_v<Result>)
            co_await future;
        else
            co_return co_await future;
    }

    // As `run`, for a caller that is no coroutine: throws NoThreadForWork at once. Work whose future
    // is cancelled before a thread takes it is not run.
    template <typename F, typename... A>
    QFuture<std::invoke_result_t<F&, A...>> start(F function, A... arguments) {
        using Result = std::invoke_result_t<F&, A...>;
        auto job =
            std::make_unique<AwaitedWork<Result, F, A...>>(std::move(function), std::move(arguments)...);
        QFuture<Result> future = job->future();
        enqueue(std::move(job));
        return future;
    }

    // Work nobody waits for; dropped when no thread can be had for it.
    template <typename F> void post(F function) {
        try {
            enqueue(std::make_unique<PostedWork<F>>(std::move(function)));
        } catch (const NoThreadForWork&) {
        }
    }

    class Job {
    public:
        virtual ~Job() = default;
        virtual void run() = 0;
        virtual void refuse(std::exception_ptr error) = 0;
    };

private:
    template <typename Result, typename F, typename... A> class AwaitedWork final : public Job {
    public:
        AwaitedWork(F function, A... arguments)
            : m_function(std::move(function)), m_arguments(std::move(arguments)...) {
            m_promise.start();
        }
        QFuture<Result> future() { return m_promise.future(); }
        void run() override {
            // Nobody waits for it any more.
            if (m_promise.isCanceled()) {
                m_promise.finish();
                return;
            }
            try {
                if constexpr (std::is_void_v<Result>)
                    std::apply(m_function, std::move(m_arguments));
                else
                    m_promise.addResult(std::apply(m_function, std::move(m_arguments)));
            } catch (...) {
                m_promise.setException(std::current_exception());
            }
            m_promise.finish();
        }
        void refuse(std::exception_ptr error) override {
            m_promise.setException(error);
            m_promise.finish();
        }

    private:
        F m_function;
        std::tuple<A...> m_arguments;
        QPromise<Result> m_promise;
    };

    template <typename F> class PostedWork final : public Job {
    public:
        explicit PostedWork(F function) : m_function(std::move(function)) {}
        void run() override {
            try {
                m_function();
            } catch (...) {
            }
        }
        void refuse(std::exception_ptr) override {}

    private:
        F m_function;
    };

    // Hands `job` to a thread; throws NoThreadForWork (the job refused) when none can take it.
    void enqueue(std::unique_ptr<Job> job);

    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace wobblefen::server
