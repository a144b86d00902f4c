#pragma once

#include "core/Error.h"

#include <memory>

namespace wobblefen::server {

// Shared by the server and its coroutines: the server marks it ended first thing when it goes,
// and every coroutine that touches server state checks it after each wait.
class Lifetime {
public:
    bool alive() const { return *m_alive; }
    void end() const { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Thrown after a wait when the server has gone meanwhile; nothing is answered.
class ServerStopping final : public Error {
public:
    QString description() const override { return QStringLiteral("the server is stopping"); }
};

} // namespace wobblefen::server
