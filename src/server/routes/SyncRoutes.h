#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class DatabasePool;
class Router;
class WorkThreads;

// Cloud sync of the data files under /sync/: the account's manifest, and each of the data files
// by name. Only the names cloud sync mirrors are stored, each up to its size limit.
class SyncRoutes {
public:
    // What the sync routes use.
    struct Context {
        DatabasePool& database;
        const Clock& clock;
        // Where a file's hash is taken.
        WorkThreads& work;
        // The body limit of the routes that take no file.
        qint64 maxBodyBytes = 0;
        // What one account may keep in all.
        qint64 bytesPerAccount = 0;
        Lifetime lifetime;
    };

    explicit SyncRoutes(Context context) : m_context(std::move(context)) {}

    void addTo(Router& router);

    // Removes what is left over of files kept in pieces that an older instance stored over since.
    // Run at start.
    QCoro::Task<void> sweep();

private:
    QCoro::Task<ServerResponse> manifest(ServerRequest request);
    QCoro::Task<ServerResponse> download(ServerRequest request);
    QCoro::Task<ServerResponse> upload(ServerRequest request);

    const Context m_context;
};

} // namespace wobblefen::server
