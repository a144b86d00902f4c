#pragma once

// Shared by the files that implement MemeLibrary: the turn that runs its operations one at a time,
// the worker threads that do their disk work, and the helpers they all use.

#include "core/Async.h"
#include "memes/MemeLibrary.h"

#include <QPointer>
#include <QThreadPool>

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

} // namespace MemeLibraryWorkers

namespace MemeLibraryHelpers {

// One line of the library's log: "meme library: " and the phrase.
void logLine(const QString& phrase);
// Whether anything stands at the path, a dangling symbolic link included.
bool existsAt(const QString& path);

} // namespace MemeLibraryHelpers

} // namespace wobblefen
