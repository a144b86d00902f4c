#pragma once

#include "server/http/HttpMessage.h"
#include "server/routes/LaneAdmission.h"

#include <QCoroTask>

#include <optional>

namespace wobblefen::server {

class Router;

// "notes/completions": the meeting-notes model behind the backend. A signed-in app sends one
// chunk (or the final merge) of a meeting; it goes to the operator's model service as one
// non-streamed request, with its M4A audio turned into MP3, and the reply text comes back. Each
// account has a weekly budget of audio minutes, booked only for requests that succeed.
class NotesRoutes {
public:
    static constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr double kMaxAudioMinutes = 30;

    using Context = ModelRouteContext;

    explicit NotesRoutes(Context context) : m_context(std::move(context)) {}

    void addTo(Router& router);

    // The X-Tarvo-TZ-Offset value: whole minutes east of UTC from -840 to 840, or nothing.
    static std::optional<int> parseOffset(const std::optional<QByteArray>& header);

private:
    QCoro::Task<ServerResponse> complete(ServerRequest request);

    const Context m_context;
};

} // namespace wobblefen::server
