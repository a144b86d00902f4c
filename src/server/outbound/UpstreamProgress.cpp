#include "server/outbound/UpstreamProgress.h"

#include "server/base/ResumeOnFirst.h"
#include "server/outbound/UpstreamConnection.h"

namespace wobblefen::server {

UpstreamProgress::UpstreamProgress(UpstreamConnection* connection) : m_connection(connection) {}

bool UpstreamProgress::await_ready() const noexcept {
    return !m_connection || m_connection->hasNews();
}

void UpstreamProgress::await_suspend(std::coroutine_handle<> handle) {
    // A connection that is deleted wakes it too.
    UpstreamConnection* connection = m_connection.data();
    resumeOnFirst(handle, [connection](QObject* waiter, const auto& wake) {
        QObject::connect(connection, &UpstreamConnection::progressed, waiter, wake);
        QObject::connect(connection, &QObject::destroyed, waiter, wake);
    });
}

} // namespace wobblefen::server
