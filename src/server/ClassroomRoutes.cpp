#include "server/ClassroomRoutes.h"

#include "server/RequestAccount.h"
#include "server/Router.h"
#include "server/WobblefenServer.h"

namespace wobblefen::server {

void ClassroomRoutes::addTo(Router& router) {
    const qint64 body = m_server.config().limits.maxBodyBytes;
    for (const char* pattern : {"/classroom/courses", "/classroom/courses/<course>/courseWork"}) {
        router.add(Route{"GET", QString::fromLatin1(pattern),
                         [this](ServerRequest request) { return notAvailable(std::move(request)); }, body,
                         false});
    }
}

QCoro::Task<ServerResponse> ClassroomRoutes::notAvailable(ServerRequest request) {
    if (!requestAccount(m_server.sessions(), request))
        co_return notSignedIn();
    co_return ServerResponse::error(
        501, QStringLiteral("Classroom through the backend is not available on this server"));
}

} // namespace wobblefen::server
