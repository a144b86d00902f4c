#pragma once

#include "support/FakeClock.h"
#include "support/FakeOpenIDProvider.h"
#include "support/TestDatabase.h"

#include "server/ServerConfig.h"
#include "server/WobblefenServer.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"

#include <functional>
#include <memory>

namespace wobblefen::test {

// The real server running in the test process on 127.0.0.1 with a free port, over a fresh test
// database, with Google sign-in set up against a fake OpenID provider (Apple is left unset) and a
// clock the test moves.
class BackendServer {
public:
    struct Options {
        // Changes to the settings before the server starts.
        std::function<void(server::ServerConfig&)> adjust;
    };

    BackendServer() : BackendServer(Options{}) {}
    explicit BackendServer(Options options);
    ~BackendServer();

    // What the app's market.json would hold: "http://127.0.0.1:<port>/v1".
    QString baseUrl() const { return m_server->backendBaseUrl(); }
    QUrl url(const QString& path) const { return QUrl(baseUrl() + path); }

    server::WobblefenServer& server() { return *m_server; }
    const server::ServerConfig& config() const { return m_config; }
    FakeClock& clock() { return m_clock; }
    FakeOpenIDProvider& provider() { return *m_provider; }
    TestDatabase& database() { return *m_database; }
    // A connection of the test's own to the server's database (the server's connections belong to
    // its threads), and the stores over it, on the test's clock: to set up accounts and sessions
    // and to look at what the server stored.
    server::Database& connection();
    server::AccountStore accounts() { return server::AccountStore(connection(), m_clock); }
    server::SessionStore sessions() { return server::SessionStore(connection(), m_clock); }

    // Moves the time on by `seconds` for what the server stored too: its sessions, hand-off codes
    // and sign-in flows expire, and its submissions and audio bookings count, by the database's
    // clock, which the test's does not move.
    void age(qint64 seconds);
    // Rate windows are minutes of the database's clock: every window counting ends, as a minute
    // later (the test's clock moves on by a minute too).
    void nextRateMinute();

    // Stops the server at once, as a shut-down would, whatever it is doing.
    void stop() { m_server.reset(); }

    // Another instance of the same server on its own port, sharing database, clock and provider.
    std::unique_ptr<server::WobblefenServer> startAnother() const;

private:
    FakeClock m_clock;
    std::unique_ptr<TestDatabase> m_database;
    std::unique_ptr<FakeOpenIDProvider> m_provider;
    server::ServerConfig m_config;
    std::unique_ptr<server::WobblefenServer> m_server;
    std::unique_ptr<server::Database> m_connection;
};

} // namespace wobblefen::test
