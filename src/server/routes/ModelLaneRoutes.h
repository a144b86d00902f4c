#pragma once

#include "server/http/HttpMessage.h"
#include "server/routes/LaneAdmission.h"

#include <QCoroTask>

namespace wobblefen::server {

class Router;

// The managed model lanes: "chat/completions" (lanes "main" and "librarian") and
// "vision/completions" (lane "vision"). A signed-in app's request goes to the operator's model
// service with the lane's model and the operator's key, and the streamed reply comes back piece
// by piece as the service sends it; the tokens it reports are counted per account and lane.
class ModelLaneRoutes {
public:
    static constexpr qint64 kMaxBodyBytes = 20 * 1024 * 1024;

    using Context = ModelRouteContext;

    explicit ModelLaneRoutes(Context context) : m_context(std::move(context)) {}

    void addTo(Router& router);

private:
    QCoro::Task<ServerResponse> chatCompletions(ServerRequest request);
    QCoro::Task<ServerResponse> visionCompletions(ServerRequest request);
    QCoro::Task<ServerResponse> proxy(ServerRequest request, bool vision);

    const Context m_context;
};

} // namespace wobblefen::server
