#pragma once

#include "server/HttpMessage.h"
#include "server/Lifetime.h"

#include <QDateTime>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <variant>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;
class Router;
class WobblefenServer;

// The meme backup under /sync/memes/: the account's manifest, and each backed-up file by folder
// and file name. A deleted file stays as a tombstone, so the deletion reaches the account's other
// computers.
class MemeBackupRoutes {
public:
    MemeBackupRoutes(WobblefenServer& server, const Clock& clock, Lifetime lifetime)
        : m_server(server), m_clock(clock), m_lifetime(std::move(lifetime)) {}

    void addTo(Router& router);

    // Why a folder and file name cannot be backed up, or nothing when they can.
    static std::optional<QString> nameProblem(const QString& folder, const QString& filename);

private:
    QCoro::Task<ServerResponse> manifest(ServerRequest request);
    QCoro::Task<ServerResponse> download(ServerRequest request);
    QCoro::Task<ServerResponse> upload(ServerRequest request);
    QCoro::Task<ServerResponse> remove(ServerRequest request);

    // In database work: the account of a request that may use the backup, or the refusal (401,
    // 403, or 400 when `names`, the folder and file name of a file route, cannot be backed up).
    static std::variant<QString, ServerResponse> allowedAccount(Database& db, const QDateTime& now,
                                                                const std::optional<QString>& token,
                                                                const QStringList& names);

    WobblefenServer& m_server;
    const Clock& m_clock;
    Lifetime m_lifetime;
};

} // namespace wobblefen::server
