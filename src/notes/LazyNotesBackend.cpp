#include "notes/LazyNotesBackend.h"

#include "notes/NoteTakerError.h"
#include "notes/NotesHTTPClient.h"

namespace wobblefen {

LazyNotesBackend::LazyNotesBackend(ConfigProvider configProvider, QPointer<QNetworkAccessManager> session,
                                   const Clock& clock)
    : m_configProvider(std::move(configProvider)), m_session(std::move(session)), m_clock(clock) {}

QCoro::Task<NotesResponse> LazyNotesBackend::complete(NotesRequest request, CancelToken cancel) {
    // A free coroutine over copies: the backend may go while a request runs.
    return send(m_configProvider, m_session, &m_clock, std::move(request), std::move(cancel));
}

QCoro::Task<NotesResponse> LazyNotesBackend::send(ConfigProvider provider,
                                                  QPointer<QNetworkAccessManager> session, const Clock* clock,
                                                  NotesRequest request, CancelToken cancel) {
    const std::optional<NotesBackendConfig> config = co_await provider();
    if (!config)
        throw NoteTakerError::notConfigured();
    NotesHTTPClient client(*config, session, *clock, NotesHTTPClient::kRequestTimeoutMs);
    co_return co_await client.complete(std::move(request), std::move(cancel));
}

} // namespace wobblefen
