// Feeds arbitrary requests to the backend's routes in process, over a fresh SQLite database and
// with no sign-in provider set up (so no request leaves the process). The input's first line is
// "<method> <path>[?<query>]", its second the Authorization header ("Bearer *" stands for the
// session of an account signed in at the start), and the rest the body.
// Aborts when a request makes a handler throw (a 500), when an answer is not an HTTP status, or when a
// refusal is not the {"reason": …} object every route answers with.
#include "core/Clock.h"
#include "server/AccountStore.h"
#include "server/Database.h"
#include "server/ServerConfig.h"
#include "server/SessionStore.h"
#include "server/WobblefenServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

using namespace wobblefen;
using namespace wobblefen::server;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1785243600, Qt::UTC); }
};

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

WobblefenServer& backend() {
    static QTemporaryDir folder;
    static const FixedClock clock;
    static const std::unique_ptr<WobblefenServer> server = [] {
        ServerConfig config;
        config.database.engine = DatabaseConfig::Engine::sqlite;
        config.database.path = folder.filePath(QStringLiteral("server.sqlite"));
        // The clock stands still: without this every request after the first few is a 429.
        config.limits.authRequestsPerMinute = std::numeric_limits<int>::max();
        config.storage.submissionsPerHour = std::numeric_limits<int>::max();
        return std::make_unique<WobblefenServer>(config, clock);
    }();
    return *server;
}

const QByteArray& sessionToken() {
    static const QByteArray token = [] {
        // A connection of its own: the server's belong to its threads.
        const std::unique_ptr<Database> db = Database::open(backend().config().database);
        static const FixedClock clock;
        const QString account = AccountStore(*db, clock)
                                    .signInAccount(QStringLiteral("google"), QStringLiteral("fuzz"),
                                                   QStringLiteral("fuzz@example.invalid"));
        return SessionStore(*db, clock).createSession(account, qint64(3650) * 24 * 3600).token.toUtf8();
    }();
    return token;
}

QCoro::Task<std::optional<ServerResponse>> answered(ServerRequest request, QString path, bool* threw) {
    try {
        co_return co_await backend().answer(std::move(request), std::move(path));
    } catch (...) {
        *threw = true;
    }
    co_return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(silence);
    static QCoreApplication application(*argc, *argv);
    sessionToken();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype firstEnd = input.indexOf('\n');
    const QByteArray requestLine = firstEnd < 0 ? input : input.left(firstEnd);
    const QByteArray afterFirst = firstEnd < 0 ? QByteArray() : input.mid(firstEnd + 1);
    const qsizetype secondEnd = afterFirst.indexOf('\n');
    QByteArray authorization = secondEnd < 0 ? afterFirst : afterFirst.left(secondEnd);
    if (authorization == "Bearer *")
        authorization = "Bearer " + sessionToken();

    ServerRequest request;
    const qsizetype space = requestLine.indexOf(' ');
    request.method = space < 0 ? requestLine : requestLine.left(space);
    const QByteArray target = space < 0 ? QByteArray("/") : requestLine.mid(space + 1);
    const qsizetype question = target.indexOf('?');
    const QString path = QString::fromUtf8(question < 0 ? target : target.left(question));
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    if (!authorization.isEmpty())
        request.headers.append({QByteArray("Authorization"), authorization});
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    request.body = secondEnd < 0 ? QByteArray() : afterFirst.mid(secondEnd + 1);
    request.client = QHostAddress(QHostAddress::LocalHost);

    bool threw = false;
    const std::optional<ServerResponse> response = QCoro::waitFor(answered(std::move(request), path, &threw));
    check(!threw && response.has_value());
    // 500 is what a handler that threw answers; 503 is a sign-in method that is not set up.
    check(response->status >= 200 && response->status < 600 && response->status != 500);
    if (response->status >= 400) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response->body, &error);
        check(error.error == QJsonParseError::NoError && document.isObject());
        check(document.object().value(QStringLiteral("reason")).isString());
    }
    return 0;
}
