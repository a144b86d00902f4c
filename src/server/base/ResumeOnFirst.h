#pragma once

#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace wobblefen::server {

// Resumes `handle` on the first of the signals `connectAll(waiter, wake)` connects to `wake`. Every
// connection has the waiter as its receiver, so they all go with it once it has fired; a sender that
// is deleted must be connected through its `destroyed` too, or the coroutine never resumes.
template <typename ConnectAll> void resumeOnFirst(std::coroutine_handle<> handle, ConnectAll&& connectAll) {
    auto* waiter = new QObject;
    const auto woken = std::make_shared<bool>(false);
    const auto wake = [waiter, woken, handle] {
        if (std::exchange(*woken, true))
            return;
        waiter->deleteLater();
        handle.resume();
    };
    std::forward<ConnectAll>(connectAll)(waiter, wake);
}

} // namespace wobblefen::server
