#pragma once

#include "notes/NotesBackend.h"
#include "notes/NotesBackendConfig.h"

#include <QPointer>

class QNetworkAccessManager;

namespace wobblefen {

class Clock;

// The notes backend over HTTP: one POST to "<base>/notes/completions" per request, no retry. The
// time-zone offset is taken anew for each request; the session token goes only over https (or to
// this computer). Keeps no state: the request runs on after the client is gone.
class NotesHTTPClient final : public NotesBackend {
public:
    static constexpr int kRequestTimeoutMs = 300'000;
    static constexpr qint64 kMaxReplyBytes = qint64(16) * 1024 * 1024;
    // Of an error reply's body, this much is kept.
    static constexpr qint64 kErrorBodyBytes = 2000;

    // `clock` gives the time zone and must outlive every request.
    NotesHTTPClient(NotesBackendConfig config, QPointer<QNetworkAccessManager> session, const Clock& clock,
                    int requestTimeoutMs = kRequestTimeoutMs);

    QCoro::Task<NotesResponse> complete(NotesRequest request, CancelToken cancel) override;

    static QUrl endpoint(const QUrl& baseURL);
    // Whole minutes east of UTC at the clock's current time, truncated toward zero.
    static int offsetMinutes(const Clock& clock);
    // Whether a token may be sent to this base: https, or a loopback host.
    static bool mayCarryToken(const QUrl& baseURL);

private:
    NotesBackendConfig m_config;
    QPointer<QNetworkAccessManager> m_session;
    const Clock& m_clock;
    int m_requestTimeoutMs;
};

} // namespace wobblefen
