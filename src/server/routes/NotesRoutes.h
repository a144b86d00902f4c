#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QCoroTask>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Router;
class UpstreamClient;
class WobblefenServer;

// "notes/completions": the meeting-notes model behind the backend. A signed-in app sends one
// chunk (or the final merge) of a meeting; it goes to the operator's model service as one
// non-streamed request, with its M4A audio turned into MP3, and the reply text comes back. Each
// account has a weekly budget of audio minutes, booked only for requests that succeed.
class NotesRoutes {
public:
    static constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr double kMaxAudioMinutes = 30;

    NotesRoutes(WobblefenServer& server, UpstreamClient& upstream, const Clock& clock, Lifetime lifetime);

    void addTo(Router& router);

    // The X-Tarvo-TZ-Offset value: whole minutes east of UTC from -840 to 840, or nothing.
    static std::optional<int> parseOffset(const std::optional<QByteArray>& header);

private:
    QCoro::Task<ServerResponse> complete(ServerRequest request);

    WobblefenServer& m_server;
    UpstreamClient& m_upstream;
    const Clock& m_clock;
    Lifetime m_lifetime;
};

} // namespace wobblefen::server
