#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantList>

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

    // Removes the pieces that belong to no live file stored in pieces: those that an instance of a
    // build that knows no pieces left when it replaced or deleted a file. Run at start.
    QCoro::Task<void> dropOrphanPieces();

private:
    QCoro::Task<ServerResponse> manifest(ServerRequest request);
    QCoro::Task<ServerResponse> download(ServerRequest request);
    QCoro::Task<ServerResponse> upload(ServerRequest request);
    QCoro::Task<ServerResponse> remove(ServerRequest request);
    // The orphan pieces of one file (account, folder, file name), found by a read.
    void dropOrphanPiecesOf(QVariantList key);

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
