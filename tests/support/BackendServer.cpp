#include "support/BackendServer.h"

#include <stdexcept>

namespace wobblefen::test {

namespace {

std::unique_ptr<server::WobblefenServer> started(const server::ServerConfig& config, const Clock& clock) {
    auto server = std::make_unique<server::WobblefenServer>(config, clock);
    QString error;
    if (!server->start(&error))
        throw std::runtime_error(QString("the test server did not start: " + error).toStdString());
    return server;
}

} // namespace

BackendServer::BackendServer(Options options)
    : m_database(std::make_unique<TestDatabase>()),
      m_provider(std::make_unique<FakeOpenIDProvider>(m_clock)) {
    m_config.address = QHostAddress(QHostAddress::LocalHost);
    m_config.port = 0;
    m_config.database = m_database->config();
    m_config.providers.insert(QStringLiteral("google"), m_provider->config(QStringLiteral("google")));
    if (options.adjust)
        options.adjust(m_config);
    m_server = started(m_config, m_clock);
}

BackendServer::~BackendServer() {
    // The server goes before its database and provider.
    m_server.reset();
    m_connection.reset();
}

server::Database& BackendServer::connection() {
    if (!m_connection || m_connection->isBroken())
        m_connection = server::Database::open(m_config.database);
    return *m_connection;
}

void BackendServer::age(qint64 seconds) {
    m_clock.advance(seconds);
    for (const QString table :
         {QStringLiteral("sessions"), QStringLiteral("handoff_codes"), QStringLiteral("signin_flows"),
          QStringLiteral("meme_submissions"), QStringLiteral("audio_bookings")})
        connection().run(
            QStringLiteral("UPDATE %1 SET shared_clock_offset_ms = shared_clock_offset_ms - ?").arg(table),
            {seconds * 1000});
}

void BackendServer::nextRateMinute() {
    m_clock.advance(60);
    connection().run(QStringLiteral("UPDATE rate_windows SET window_start_ms = window_start_ms - 60000, "
                                    "counted_minute = counted_minute - 60"));
    connection().run(QStringLiteral("UPDATE rate_counters SET window_start = window_start - 60"));
}

std::unique_ptr<server::WobblefenServer> BackendServer::startAnother() const {
    return started(m_config, m_clock);
}

} // namespace wobblefen::test
