#pragma once

#include <QPointer>

#include <coroutine>

namespace wobblefen::server {

class UpstreamConnection;

// Suspends until the connection has news: its head, body bytes, its end, or its deletion (so a
// client that goes never leaves a waiter behind). Resumes at once when there is already something.
class UpstreamProgress {
public:
    explicit UpstreamProgress(UpstreamConnection* connection);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    QPointer<UpstreamConnection> m_connection;
};

} // namespace wobblefen::server
