#include "server/storage/DatabaseConfig.h"

#include <QThread>

namespace wobblefen::server {

int DatabaseConfig::defaultConnections() {
    return qBound(2, QThread::idealThreadCount(), kMostConnections);
}

} // namespace wobblefen::server
