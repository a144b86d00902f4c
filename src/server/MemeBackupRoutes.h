#pragma once

#include "server/HttpMessage.h"

#include <QCoroTask>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Router;
class WobblefenServer;

// The meme backup under /sync/memes/: the account's manifest, and each backed-up file by folder
// and file name. A deleted file stays as a tombstone, so the deletion reaches the account's other
// computers.
class MemeBackupRoutes {
public:
    MemeBackupRoutes(WobblefenServer& server, const Clock& clock) : m_server(server), m_clock(clock) {}

    void addTo(Router& router);

    // Why a folder and file name cannot be backed up, or nothing when they can.
    static std::optional<QString> nameProblem(const QString& folder, const QString& filename);

private:
    QCoro::Task<ServerResponse> manifest(ServerRequest request);
    QCoro::Task<ServerResponse> download(ServerRequest request);
    QCoro::Task<ServerResponse> upload(ServerRequest request);
    QCoro::Task<ServerResponse> remove(ServerRequest request);

    // The account of a request that may use the backup, or the refusal (401, 403, or 400 for a
    // file route whose names cannot be backed up).
    std::variant<QString, ServerResponse> allowedAccount(const ServerRequest& request, bool namesFile);

    WobblefenServer& m_server;
    const Clock& m_clock;
};

} // namespace wobblefen::server
