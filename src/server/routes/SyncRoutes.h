#pragma once

#include "server/http/HttpMessage.h"

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Router;
class WobblefenServer;

// Cloud sync of the data files under /sync/: the account's manifest, and each of the data files
// by name. Only the names cloud sync mirrors are stored, each up to its size limit.
class SyncRoutes {
public:
    SyncRoutes(WobblefenServer& server, const Clock& clock) : m_server(server), m_clock(clock) {}

    void addTo(Router& router);

    // Removes what is left over of files kept in pieces that an older instance stored over since.
    // Run at start.
    QCoro::Task<void> sweep();

private:
    QCoro::Task<ServerResponse> manifest(ServerRequest request);
    QCoro::Task<ServerResponse> download(ServerRequest request);
    QCoro::Task<ServerResponse> upload(ServerRequest request);

    WobblefenServer& m_server;
    const Clock& m_clock;
};

} // namespace wobblefen::server
