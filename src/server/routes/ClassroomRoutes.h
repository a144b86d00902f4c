#pragma once

#include "server/http/HttpMessage.h"

#include <QCoroTask>

namespace wobblefen::server {

class Router;
class WobblefenServer;

// The Classroom paths the app may ask the backend for ("classroom/courses" and a course's
// "courseWork"). This server holds no Classroom authorisation of any account, so a signed-in app
// is told the proxy is not available here (501) and reads Classroom with its own token instead.
class ClassroomRoutes {
public:
    explicit ClassroomRoutes(WobblefenServer& server) : m_server(server) {}

    void addTo(Router& router);

private:
    QCoro::Task<ServerResponse> notAvailable(ServerRequest request);

    WobblefenServer& m_server;
};

} // namespace wobblefen::server
