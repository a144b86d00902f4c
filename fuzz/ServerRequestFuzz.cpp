// Feeds arbitrary requests to the backend's routes in process, over a fresh SQLite database and
// with no sign-in provider set up (so no request leaves the process). Two forms of input:
// - Lines: the first "<method> <path>[?<query>]", the second the Authorization header ("Bearer *"
//   stands for the session of an account signed in at the start), the rest the body.
// - Raw HTTP, when the first line ends in "\r\n": requests as a connection receives them, one after
//   another, each head read by the connection's own reader and its body taken as the head frames it
//   ("Bearer *" again stands for the session).
// Aborts when a request makes a handler throw (a 500), when an answer is not an HTTP status, when a
// refusal is not the {"reason": …} object every route answers with, or when the head reader takes a
// head whose body's length is in doubt (a Content-Length that is not one plain number, or any
// Transfer-Encoding).
#include "core/Clock.h"
#include "server/ServerConfig.h"
#include "server/WobblefenServer.h"
#include "server/http/RequestHead.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"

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

QCoro::Task<std::optional<ServerResponse>> answered(RequestHead head, QByteArray body, bool* threw) {
    try {
        co_return co_await backend().answerDirectly(std::move(head), std::move(body));
    } catch (...) {
        *threw = true;
    }
    co_return std::nullopt;
}

void checkAnswer(RequestHead head, QByteArray body) {
    bool threw = false;
    const std::optional<ServerResponse> response =
        QCoro::waitFor(answered(std::move(head), std::move(body), &threw));
    check(!threw && response.has_value());
    // 500 is what a handler that threw answers; 503 is a sign-in method that is not set up.
    check(response->status >= 200 && response->status < 600 && response->status != 500);
    if (response->status >= 400) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response->body, &error);
        check(error.error == QJsonParseError::NoError && document.isObject());
        check(document.object().value(QStringLiteral("reason")).isString());
    }
}

// A head the reader took frames its body beyond doubt, read here line by line on its own.
void checkFraming(const QByteArray& headBytes, const RequestHead& head) {
    int lengths = 0;
    for (const QByteArray& line : headBytes.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        check(name != "transfer-encoding");
        if (name != "content-length")
            continue;
        ++lengths;
        const QByteArray value = line.mid(colon + 1).trimmed();
        check(!value.isEmpty());
        for (const char c : value)
            check(c >= '0' && c <= '9');
        check(value.toLongLong() == head.contentLength);
    }
    check(lengths <= 1);
    check(lengths == 1 || head.contentLength == 0);
}

void feedRaw(QByteArray input) {
    input.replace("Bearer *\r\n", QByteArray("Bearer " + sessionToken() + "\r\n"));
    // As many requests as the input frames, like one connection's.
    for (int request = 0; request < 8; ++request) {
        // A few empty lines may come before a request; more end the connection.
        for (int emptyLines = 0; input.startsWith("\r\n"); ++emptyLines) {
            if (emptyLines == 4)
                return;
            input.remove(0, 2);
        }
        const qsizetype end = input.indexOf("\r\n\r\n");
        if (end < 0 || end + 4 > kMaxRequestHeadBytes)
            return;
        const QByteArray headBytes = input.left(end + 4);
        input.remove(0, end + 4);
        auto parsed = parseRequestHead(headBytes);
        if (const auto* refusal = std::get_if<HeadRefusal>(&parsed)) {
            check(refusal->status >= 400 && refusal->status < 600 && !refusal->reason.isEmpty());
            return;
        }
        RequestHead& head = std::get<RequestHead>(parsed);
        checkFraming(headBytes, head);
        if (head.contentLength > input.size())
            return;
        const QByteArray body = input.left(qsizetype(head.contentLength));
        input.remove(0, qsizetype(head.contentLength));
        checkAnswer(std::move(head), body);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(silence);
    static QCoreApplication application(*argc, *argv);
    sessionToken();
    // A backed-up meme is hashed on a work thread: from the start of every run, a server thread
    // holds OpenSSL state of its own, as it will by the end, and must give it back.
    RequestHead backup;
    backup.method = "PUT";
    backup.path = "/v1/sync/memes/happy/first.png";
    backup.headers.append({QByteArray("Authorization"), "Bearer " + sessionToken()});
    bool threw = false;
    const auto stored = QCoro::waitFor(answered(std::move(backup), QByteArray("\x89PNG\r\n\x1a\n"), &threw));
    check(!threw && stored && stored->status < 300); // else it was refused before it was hashed
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype firstEnd = input.indexOf('\n');
    if (firstEnd > 0 && input[firstEnd - 1] == '\r') {
        feedRaw(input);
        return 0;
    }
    const QByteArray requestLine = firstEnd < 0 ? input : input.left(firstEnd);
    const QByteArray afterFirst = firstEnd < 0 ? QByteArray() : input.mid(firstEnd + 1);
    const qsizetype secondEnd = afterFirst.indexOf('\n');
    QByteArray authorization = secondEnd < 0 ? afterFirst : afterFirst.left(secondEnd);
    if (authorization == "Bearer *")
        authorization = "Bearer " + sessionToken();

    RequestHead head;
    const qsizetype space = requestLine.indexOf(' ');
    head.method = space < 0 ? requestLine : requestLine.left(space);
    const QByteArray target = space < 0 ? QByteArray("/") : requestLine.mid(space + 1);
    const qsizetype question = target.indexOf('?');
    head.path = question < 0 ? target : target.left(question);
    if (question >= 0)
        head.query = target.mid(question + 1);
    if (!authorization.isEmpty())
        head.headers.append({QByteArray("Authorization"), authorization});
    head.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    QByteArray body = secondEnd < 0 ? QByteArray() : afterFirst.mid(secondEnd + 1);
    head.contentLength = body.size();
    checkAnswer(std::move(head), std::move(body));
    return 0;
}
