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
class DatabasePool;
class Router;
class WorkThreads;

// The meme backup under /sync/memes/: the account's manifest, and each backed-up file by folder
// and file name. A deleted file stays as a tombstone, so the deletion reaches the account's other
// computers.
class MemeBackupRoutes {
public:
    // What the meme backup routes use.
    struct Context {
        DatabasePool& database;
        const Clock& clock;
        // Where a file's hash is taken.
        WorkThreads& work;
        // The body limit of the routes that take no file.
        qint64 maxBodyBytes = 0;
        // What one account may keep: live files, and their bytes together.
        qint64 filesPerAccount = 0;
        qint64 bytesPerAccount = 0;
        Lifetime lifetime;
    };

    explicit MemeBackupRoutes(Context context) : m_context(std::move(context)) {}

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

    const Context m_context;
};

} // namespace wobblefen::server
