#include "server/routes/ClassroomRoutes.h"

#include "core/Clock.h"
#include "server/routes/Answers.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"

namespace wobblefen::server {

void ClassroomRoutes::addTo(Router& router) {
    const qint64 body = m_context.maxBodyBytes;
    for (const char* pattern : {"/classroom/courses", "/classroom/courses/<course>/courseWork"}) {
        router.add(Route{"GET", QString::fromLatin1(pattern),
                         [this](ServerRequest request) { return notAvailable(std::move(request)); }, body,
                         false, true});
    }
}

QCoro::Task<ServerResponse> ClassroomRoutes::notAvailable(ServerRequest request) {
    auto work = m_context.database.read(
        [token = request.bearerToken(), now = m_context.clock.now()](Database& db) -> ServerResponse {
            const auto account = requestAccount(db, now, token);
            if (const auto* refusal = std::get_if<ServerResponse>(&account))
                return *refusal;
            return ServerResponse::error(
                501, QStringLiteral("Classroom through the backend is not available on this server"));
        });
    co_return co_await std::move(work);
}

} // namespace wobblefen::server
