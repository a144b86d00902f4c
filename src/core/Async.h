#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace wobblefen {

// A task that is already done with `value`.
template <typename T> QCoro::Task<T> readyTask(T value) {
    co_return value;
}
inline QCoro::Task<void> readyTask() {
    co_return;
}

// Wakes the coroutines waiting on shared async state; lives on the GUI thread. Waiters resume
// from the event loop, never inside notify(), so a producer is not re-entered by its consumer.
class AsyncNotifier final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notify() {
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // co_await notifier.wait(): suspends until the next notify().
    auto wait() {
        struct Awaiter {
            AsyncNotifier* notifier;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { notifier->m_waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

namespace AsyncDetail {

// One call of `function(arguments...)` made on another thread for an awaiting coroutine: its value
// or what it threw, handed over when the coroutine resumes on the application's thread.
template <typename F, typename... A> struct OffThreadCall {
    using R = std::invoke_result_t<F&, A&...>;
    F function;
    std::tuple<A...> arguments;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;

    void run() {
        try {
            if constexpr (std::is_void_v<R>) {
                std::apply(function, std::move(arguments));
                value = true;
            } else {
                value = std::apply(function, std::move(arguments));
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    bool await_ready() const noexcept { return false; }
    R await_resume() {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*value);
    }
};

// Starts `work` on a thread of its own that nothing joins. Then, from that thread, `resume` is
// posted to the application's thread, but only while the application object lives and is not
// being destroyed: past that nothing is posted and the waiting coroutine stays suspended.
void startUnjoined(std::function<void()> work, std::function<void()> resume);

} // namespace AsyncDetail

// co_await onPool(pool, function, arguments...): runs function(arguments...) on `pool` and
// resumes the awaiting coroutine on the application's thread through one posted event (a QFuture
// awaited through its watcher posts three); what the function throws is rethrown there. The
// coroutine resumes even when the object it belongs to is gone, so it checks that itself. A plain
// function and values on purpose: g++ 12 mishandles lambdas that capture in coroutine bodies.
template <typename F, typename... A> auto onPool(QThreadPool* pool, F function, A... arguments) {
    struct Awaiter : AsyncDetail::OffThreadCall<F, A...> {
        QThreadPool* pool;
        bool await_suspend(std::coroutine_handle<> handle) {
            QCoreApplication* application = QCoreApplication::instance();
            if (!application) { // no event loop to come back through
                this->run();
                return false;
            }
            pool->start([this, handle, application] {
                this->run();
                QMetaObject::invokeMethod(
                    application, [handle] { handle.resume(); }, Qt::QueuedConnection);
            });
            return true;
        }
    };
    return Awaiter{{std::move(function), std::tuple<A...>(std::move(arguments)...), std::nullopt, nullptr},
                   pool};
}

// co_await onOwnThread(function, arguments...): as onPool, on a thread of its own that the
// application never waits for: for blocking calls into a service that may never answer, which
// must hold up neither other work nor quitting. Once the application is being destroyed the
// coroutine is no longer resumed.
template <typename F, typename... A> auto onOwnThread(F function, A... arguments) {
    struct Awaiter : AsyncDetail::OffThreadCall<F, A...> {
        bool await_suspend(std::coroutine_handle<> handle) {
            if (!QCoreApplication::instance()) { // no event loop to come back through
                this->run();
                return false;
            }
            AsyncDetail::startUnjoined([this] { this->run(); }, [handle] { handle.resume(); });
            return true;
        }
    };
    return Awaiter{{std::move(function), std::tuple<A...>(std::move(arguments)...), std::nullopt, nullptr}};
}

// What main returns once all it made is gone: `status`; but while work started with onOwnThread is
// still under way the process leaves at once with `status`, output flushed, for the static
// teardown would pull Qt's and the libraries' process-wide state from under that work.
int leaveProcess(int status);

// Shared between an operation and whoever may stop it; checked at each suspension point.
class CancelToken {
public:
    CancelToken() : m_state(std::make_shared<State>()) {}

    void cancel() const {
        if (m_state->cancelled.exchange(true))
            return;
        const auto handlers = std::move(m_state->handlers);
        for (const auto& handler : handlers)
            handler();
        m_state->notifier.notify();
    }
    bool isCancelled() const { return m_state->cancelled.load(); }
    // Runs `handler` on cancellation (at once when already cancelled), e.g. to abort a reply.
    void onCancel(std::function<void()> handler) const {
        if (isCancelled())
            handler();
        else
            m_state->handlers.push_back(std::move(handler));
    }
    AsyncNotifier* notifier() const { return &m_state->notifier; }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::vector<std::function<void()>> handlers;
        AsyncNotifier notifier;
    };
    std::shared_ptr<State> m_state;
};

// An unbounded stream of events that a producer pushes into and one coroutine pulls from.
// Copies share the stream. Cancelling from the consumer side runs the producer's cancel handlers
// (which abort its network reply) and ends the stream without an error.
template <typename T> class EventStream {
public:
    EventStream() : m_state(std::make_shared<State>()) {}

    // ---- producer ----
    void push(T event) const {
        if (m_state->ended)
            return;
        m_state->items.push_back(std::move(event));
        m_state->notifier.notify();
    }
    void finish() const {
        m_state->ended = true;
        m_state->notifier.notify();
    }
    void fail(std::exception_ptr error) const {
        if (m_state->ended)
            return;
        m_state->error = std::move(error);
        m_state->ended = true;
        m_state->notifier.notify();
    }
    const CancelToken& cancelToken() const { return m_state->cancel; }
    bool isCancelled() const { return m_state->cancel.isCancelled(); }

    // ---- consumer ----
    // The next event; nothing once the stream has ended. Rethrows the producer's failure.
    QCoro::Task<std::optional<T>> next() const {
        const std::shared_ptr<State> state = m_state;
        while (state->items.empty() && !state->ended && !state->cancel.isCancelled())
            co_await state->notifier.wait();
        if (!state->items.empty()) {
            T event = std::move(state->items.front());
            state->items.pop_front();
            co_return event;
        }
        if (state->error && !state->cancel.isCancelled()) {
            const std::exception_ptr error = std::exchange(state->error, nullptr);
            std::rethrow_exception(error);
        }
        co_return std::nullopt;
    }
    // Stops the producer; pending and later events are dropped.
    void cancel() const {
        m_state->items.clear();
        m_state->ended = true;
        m_state->cancel.cancel();
        m_state->notifier.notify();
    }

private:
    struct State {
        std::deque<T> items;
        bool ended = false;
        std::exception_ptr error;
        CancelToken cancel;
        AsyncNotifier notifier;
    };
    std::shared_ptr<State> m_state;
};

} // namespace wobblefen
