#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

namespace wobblefen::test {

// ---- RecordedRequest ---------------------------------------------------------------------------

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& entry : headers)
        names << entry.first.toLower();
    return names;
}

QJsonValue RecordedRequest::json() const {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// ---- ScriptedResponse --------------------------------------------------------------------------

ScriptedResponse& ScriptedResponse::header(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value)});
    return *this;
}

ScriptedResponse& ScriptedResponse::step(QByteArray bytes, int delayMs) {
    steps.append({std::move(bytes), delayMs});
    return *this;
}

ScriptedResponse& ScriptedResponse::repeatedStep(QByteArray bytes, qint64 times) {
    steps.append({std::move(bytes), 0, times});
    return *this;
}

ScriptedResponse ScriptedResponse::withBody(int status, QByteArray body, QByteArray contentType) {
    ScriptedResponse response;
    response.status = status;
    response.header("Content-Type", std::move(contentType));
    response.step(std::move(body));
    return response;
}

ScriptedResponse ScriptedResponse::withJson(int status, const QJsonValue& body) {
    const QJsonDocument document =
        body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject());
    return withBody(status, document.toJson(QJsonDocument::Compact), "application/json");
}

ScriptedResponse ScriptedResponse::silent() {
    ScriptedResponse response;
    response.neverAnswer = true;
    return response;
}

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

constexpr qsizetype kMaxHead = 64 * 1024;
// A repeated step waits while more than this is still queued for the client.
constexpr qint64 kMaxQueued = 256 * 1024;

} // namespace

// ---- One client connection ---------------------------------------------------------------------

// Reads requests one after another off one socket and writes their scripted responses.
class LoopbackHttpServer::Connection final : public QObject {
public:
    Connection(LoopbackHttpServer* server, QTcpSocket* socket)
        : QObject(server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { readMore(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (std::exchange(m_draining, false))
                writeSteps();
        });
    }

    void closeNow() {
        m_serverClosing = true;
        m_socket->abort();
    }

private:
    enum class Phase { head, body, responding, silent, done };

    void readMore() {
        m_buffer += m_socket->readAll();
        parse();
    }

    void parse() {
        if (m_phase == Phase::head) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > kMaxHead)
                    closeNow();
                return;
            }
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            m_buffer.remove(0, end + 4);
            m_request = RecordedRequest();
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            m_request.method = requestLine.value(0);
            m_request.path = requestLine.value(1);
            m_remaining = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                HttpHeader header{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
                if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    m_remaining = header.second.toLongLong();
                m_request.headers.append(std::move(header));
            }
            m_phase = Phase::body;
        }
        if (m_phase == Phase::body) {
            const qsizetype take = std::min(m_remaining, m_buffer.size());
            m_request.body += m_buffer.left(take);
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return;
            answer();
        }
    }

    void answer() {
        m_server->m_requests.append(m_request);
        if (m_server->m_queue.empty() && m_server->m_laterHandler) {
            // Waits like a request never answered until the handler gives its answer.
            m_phase = Phase::silent;
            Q_EMIT m_server->requestReceived(m_request);
            QPointer<Connection> self(this);
            m_server->m_laterHandler(m_request, [self](ScriptedResponse response) {
                if (self && self->m_phase == Phase::silent)
                    self->respond(std::move(response));
            });
            return;
        }
        ScriptedResponse response = m_server->responseFor(m_request);
        Q_EMIT m_server->requestReceived(m_request);
        respond(std::move(response));
    }

    void respond(ScriptedResponse response) {
        if (response.neverAnswer) {
            m_phase = Phase::silent;
            return;
        }
        m_phase = Phase::responding;
        m_response = std::move(response);
        m_nextStep = 0;
        if (m_response.headerDelayMs > 0)
            QTimer::singleShot(m_response.headerDelayMs, this, [this] { writeHead(); });
        else
            writeHead();
    }

    void writeHead() {
        if (m_phase != Phase::responding)
            return;
        qint64 total = 0;
        for (const auto& step : m_response.steps)
            total += step.bytes.size() * step.repeat;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                          reasonPhrase(m_response.status) + "\r\n";
        for (const auto& [name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        switch (m_response.framing) {
        case ScriptedResponse::Framing::contentLength:
            head += "Content-Length: " + QByteArray::number(total + (dropping() ? 1 : 0)) + "\r\n";
            break;
        case ScriptedResponse::Framing::chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case ScriptedResponse::Framing::closeDelimited:
            head += "Connection: close\r\n";
            break;
        }
        head += "\r\n";
        m_socket->write(head);
        writeSteps();
    }

    // Writes every step that is due now and schedules the next delayed one.
    void writeSteps() {
        while (m_phase == Phase::responding && m_nextStep < m_response.steps.size()) {
            const ScriptedResponse::Step& step = m_response.steps[m_nextStep];
            if (m_copies == 0 && step.delayMs > 0 && !m_waited) {
                m_waited = true;
                m_socket->flush();
                QTimer::singleShot(step.delayMs, this, [this] { writeSteps(); });
                return;
            }
            if (m_copies == 0 && step.until && !step.until()) {
                m_waited = true; // the delay is over
                m_socket->flush();
                QTimer::singleShot(10, this, [this] { writeSteps(); });
                return;
            }
            m_waited = false;
            for (; !step.bytes.isEmpty() && m_copies < step.repeat; ++m_copies) {
                if (m_copies > 0 && m_socket->bytesToWrite() > kMaxQueued) {
                    m_draining = true;
                    return;
                }
                if (m_response.framing == ScriptedResponse::Framing::chunked)
                    m_socket->write(QByteArray::number(step.bytes.size(), 16) + "\r\n" + step.bytes + "\r\n");
                else
                    m_socket->write(step.bytes);
            }
            m_copies = 0;
            ++m_nextStep;
        }
        if (m_phase == Phase::responding)
            finishResponse();
    }

    bool dropping() const { return m_response.drop != ScriptedResponse::Drop::none; }

    void finishResponse() {
        const bool closes = dropping() || m_response.framing == ScriptedResponse::Framing::closeDelimited;
        if (!dropping() && m_response.framing == ScriptedResponse::Framing::chunked)
            m_socket->write("0\r\n\r\n");
        if (m_response.drop == ScriptedResponse::Drop::reset) {
            m_phase = Phase::done;
            m_serverClosing = true;
            m_socket->flush();
            // Lingering for zero seconds makes the close a reset.
            const linger resetOnClose{1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                         sizeof resetOnClose);
            m_socket->abort();
            return;
        }
        if (closes) {
            m_phase = Phase::done;
            m_serverClosing = true;
            m_socket->disconnectFromHost(); // writes what is pending, then closes
            return;
        }
        m_socket->flush();
        m_phase = Phase::head;
        if (!m_buffer.isEmpty())
            parse();
    }

    void closed() {
        const bool midExchange = m_phase == Phase::responding || m_phase == Phase::silent ||
                                 (m_phase == Phase::body && !m_request.method.isEmpty());
        const bool byClient = !m_serverClosing;
        m_phase = Phase::done;
        if (byClient && midExchange)
            m_server->noteClientAbort();
        deleteLater();
    }

    LoopbackHttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    Phase m_phase = Phase::head;
    RecordedRequest m_request;
    qsizetype m_remaining = 0;
    ScriptedResponse m_response;
    qsizetype m_nextStep = 0;
    // Copies of the current step written so far.
    qint64 m_copies = 0;
    // Waiting for the client to take what was queued.
    bool m_draining = false;
    bool m_waited = false;
    bool m_serverClosing = false;
};

// ---- LoopbackHttpServer ------------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("loopback server cannot listen: %s", qPrintable(m_server.errorString()));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_server.close();
    for (const QPointer<Connection>& connection : std::as_const(m_connections)) {
        if (connection)
            connection->closeNow();
    }
}

quint16 LoopbackHttpServer::port() const {
    return m_server.serverPort();
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LoopbackHttpServer::enqueue(ScriptedResponse response) {
    m_queue.push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

void LoopbackHttpServer::setLaterHandler(LaterHandler handler) {
    m_laterHandler = std::move(handler);
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) {
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

bool LoopbackHttpServer::waitForClientAborts(int count, int timeoutMs) {
    return QTest::qWaitFor([&] { return m_clientAborts >= count; }, timeoutMs);
}

void LoopbackHttpServer::closeAllConnections() {
    for (const QPointer<Connection>& connection : std::as_const(m_connections)) {
        if (connection)
            connection->closeNow();
    }
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        m_connections.removeIf([](const QPointer<Connection>& c) { return c.isNull(); });
        m_connections.append(new Connection(this, socket));
    }
}

ScriptedResponse LoopbackHttpServer::responseFor(const RecordedRequest& request) {
    if (!m_queue.empty()) {
        ScriptedResponse response = std::move(m_queue.front());
        m_queue.pop_front();
        return response;
    }
    if (m_handler)
        return m_handler(request);
    return ScriptedResponse::withBody(404, "no scripted response");
}

void LoopbackHttpServer::noteClientAbort() {
    ++m_clientAborts;
    Q_EMIT clientAborted();
}

} // namespace wobblefen::test
