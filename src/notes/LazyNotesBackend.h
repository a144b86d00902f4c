#pragma once

#include "notes/NotesBackend.h"
#include "notes/NotesBackendConfig.h"

#include <QPointer>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen {

class Clock;

// The notes backend the app hands the note taker: asks for the configuration at every request
// and sends it through a fresh client on the shared network manager; without a configuration the
// request fails as not configured.
class LazyNotesBackend final : public NotesBackend {
public:
    using ConfigProvider = std::function<QCoro::Task<std::optional<NotesBackendConfig>>()>;

    // `clock` must outlive every request.
    LazyNotesBackend(ConfigProvider configProvider, QPointer<QNetworkAccessManager> session,
                     const Clock& clock);

    QCoro::Task<NotesResponse> complete(NotesRequest request, CancelToken cancel) override;

private:
    static QCoro::Task<NotesResponse> send(ConfigProvider provider, QPointer<QNetworkAccessManager> session,
                                           const Clock* clock, NotesRequest request, CancelToken cancel);

    ConfigProvider m_configProvider;
    QPointer<QNetworkAccessManager> m_session;
    const Clock& m_clock;
};

} // namespace wobblefen
