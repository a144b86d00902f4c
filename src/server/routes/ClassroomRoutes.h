#pragma once

#include "server/http/HttpMessage.h"

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class DatabasePool;
class Router;

// The Classroom paths the app may ask the backend for ("classroom/courses" and a course's
// "courseWork"). This server holds no Classroom authorisation of any account, so a signed-in app
// is told the proxy is not available here (501) and reads Classroom with its own token instead.
class ClassroomRoutes {
public:
    // What the Classroom routes use.
    struct Context {
        DatabasePool& database;
        const Clock& clock;
        qint64 maxBodyBytes = 0;
    };

    explicit ClassroomRoutes(Context context) : m_context(std::move(context)) {}

    void addTo(Router& router);

private:
    QCoro::Task<ServerResponse> notAvailable(ServerRequest request);

    const Context m_context;
};

} // namespace wobblefen::server
