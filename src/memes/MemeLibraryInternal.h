#pragma once

// Shared by the files that implement MemeLibrary: the turn that runs its operations one at a time
// and the worker threads that do their disk work.

#include "memes/MemeLibrary.h"

#include <QCoroFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>

namespace wobblefen {

// co_await TurnAwaiter(this): waits until every operation started earlier has ended.
class MemeLibrary::TurnAwaiter {
public:
    explicit TurnAwaiter(MemeLibrary* library) : m_library(library) {}
    bool await_ready() const noexcept {
        if (m_library->m_busy)
            return false;
        m_library->m_busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { m_library->m_waiting.push_back(waiter); }
    void await_resume() const noexcept {}

private:
    MemeLibrary* m_library;
};

// Held by an operation for as long as it runs; hands the turn on when it ends.
class MemeLibrary::Turn {
public:
    explicit Turn(MemeLibrary* library) : m_library(library) {}
    ~Turn() {
        if (m_library)
            m_library->finishTurn();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    QPointer<MemeLibrary> m_library;
};

namespace MemeLibraryWorkers {

// The library's disk work and decoding, one core short of the machine, so that a reload never
// leaves the GUI thread waiting for a core (the mascot keeps moving meanwhile).
QThreadPool* pool();

template <typename R> struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};

// Starts `function(arguments...)` on the library's workers; what it throws is caught there and
// rethrown by take() on the awaiting side: take(co_await start(...)). A plain function on purpose:
// coroutine bodies hand it values, never lambdas that capture (g++ 12 mishandles captured
// coroutine parameters).
template <typename F, typename... A> auto start(F function, A... arguments) {
    using R = std::invoke_result_t<F&, A&...>;
    using Value = std::conditional_t<std::is_void_v<R>, Nothing, R>;
    return QtConcurrent::run(pool(), [function, arguments...]() mutable {
        Outcome<Value> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                function(arguments...);
                outcome.value = Nothing();
            } else {
                outcome.value = function(arguments...);
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

template <typename R> R take(Outcome<R> outcome) {
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace MemeLibraryWorkers

} // namespace wobblefen
