#include "llm/OpenAICompatibleProvider.h"

#include "core/Async.h"
#include "core/Log.h"
#include "core/Text.h"
#include "llm/BoundedTransfer.h"
#include "llm/NetworkError.h"
#include "llm/StreamBodyReader.h"
#include "wire/EndpointPolicy.h"
#include "wire/StreamChunk.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QThreadPool>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>

namespace wobblefen {

namespace {

// The error body is kept to about this many characters plus the line that passes it.
constexpr int kErrorBodyCharacters = 2001;
// An error body's line that runs past this many bytes is cut there and ends the reading.
constexpr qsizetype kErrorLineBytes = 64 * 1024;

NetworkError overlongLine() {
    return NetworkError(
        QNetworkReply::ProtocolFailure,
        QStringLiteral("The model service sent a line longer than %1 MiB; the reply was stopped.")
            .arg(LineSplitter::kDefaultMaxLineBytes / (1024 * 1024)));
}

bool allFinite(const QJsonValue& value) {
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& item) { return allFinite(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(),
                           [](const QJsonValue& item) { return allFinite(item); });
    }
    return true;
}

QJsonObject objectOf(const JSONValue::Object& members) {
    return JSONValue(members).toJson().toObject();
}

// Errors of the connection itself, as against Qt's mapping of an HTTP status to an error code.
bool isTransportFailure(QNetworkReply::NetworkError code) {
    return (code > QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied) ||
           (code >= QNetworkReply::ProtocolUnknownError && code <= QNetworkReply::ProtocolFailure);
}

// The failure of a finished reply. Qt ends a transfer that sat idle for the timeout as a
// cancelled operation; `idle` is how long no bytes had come when it ended.
std::exception_ptr transportFailure(const QNetworkReply& reply, std::chrono::milliseconds idle) {
    const std::chrono::milliseconds timeout(reply.request().transferTimeout());
    // Qt's timers may fire a little early.
    if (reply.error() == QNetworkReply::OperationCanceledError && timeout.count() > 0 &&
        idle >= timeout * 9 / 10)
        return std::make_exception_ptr(
            NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")));
    return std::make_exception_ptr(NetworkError::fromReply(reply));
}

// A service that ends the connection before any answer. The app asks for HTTP/1.1 only, so the
// likeliest cause is a service that takes nothing else (over TLS, one that offers only h2): the
// person is told what the app speaks, and the log says where and how it went.
std::exception_ptr closedBeforeAnswering(const QNetworkReply& reply) {
    const QUrl url = reply.request().url();
    QString how = QStringLiteral("at ") + url.scheme() + QStringLiteral("://") + url.host() +
                  QLatin1Char(':') +
                  QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)) +
                  QStringLiteral(", asked for HTTP/1.1");
    if (url.scheme() == QLatin1String("https")) {
        const QByteArray chosen = reply.sslConfiguration().nextNegotiatedProtocol();
        how += QStringLiteral(" (TLS protocol chosen by the service: ") +
               (chosen.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(chosen)) + QLatin1Char(')');
    }
    rurezLog(QStringLiteral("model service closed the connection before answering ") + how,
             reply.errorString());
    return std::make_exception_ptr(NetworkError(
        QNetworkReply::RemoteHostClosedError,
        QStringLiteral("The model service closed the connection before answering. Wobblefen talks to model "
                       "services over HTTP/1.1: check that the service accepts HTTP/1.1.")));
}

// Whether the client itself saw the body's framing end: a length, on a body Qt did not decode,
// counted to its last byte (`received`). Qt shows nothing else: neither a chunked body's last
// chunk nor whether a body framed by the close ended in a FIN or a reset, and it reports some
// chunked bodies a reset broke off (on a kept connection, about one in ten) as ended in order.
bool sawFramingEnd(const QNetworkReply& reply, qint64 received) {
    if (reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool() ||
        !reply.hasRawHeader("Content-Length") || reply.hasRawHeader("Content-Encoding"))
        return false;
    bool valid = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&valid);
    return valid && received == length;
}

// Qt keeps a service's connections for as long as their manager lives, each with the few resends Qt
// allows itself there until a reply comes whole. A request the service closed unanswered uses them
// up, and on such a connection Qt ends a later 401 or 407 framed by the close as a closed
// connection, its head withheld: the chat would neither see the status nor ask again. So once a
// request ended unanswered, the manager's connections are dropped as soon as none of its requests
// is in flight, and the next one opens a fresh connection. The mark is a property of the manager:
// nothing is kept, and nothing runs, while no request ends unanswered.
constexpr char kDropConnections[] = "wobblefenDropConnections";

void markConnectionsToDrop(QNetworkAccessManager& network) {
    network.setProperty(kDropConnections, true);
}

// Drops the connections when marked to and no request of the manager is in flight.
void dropConnectionsIfIdle(QNetworkAccessManager* network) {
    if (!network || !network->property(kDropConnections).toBool())
        return;
    const QList<QNetworkReply*> replies = network->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    if (std::any_of(replies.begin(), replies.end(),
                    [](const QNetworkReply* reply) { return reply->isRunning(); }))
        return;
    network->setProperty(kDropConnections, QVariant());
    network->clearConnectionCache();
}

// Deletes the reply, if it is still there, once the exchange is over.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    // Ends the stream when the reply goes under the exchange; an exchange that let it go itself has
    // ended the stream already, or sends again.
    QMetaObject::Connection destroyed;
    ~ReplyOwner() {
        QObject::disconnect(destroyed);
        if (reply)
            reply->deleteLater();
    }
};

// Gathers the first lines of a failed reply's body.
class ErrorBodyReader {
public:
    // False once enough text was read.
    bool readLine(QByteArrayView line) {
        const QString text = QString::fromUtf8(line);
        m_text += text;
        m_characters += Text::graphemeCount(text);
        return m_characters < kErrorBodyCharacters;
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
    int m_characters = 0;
};

// How one attempt of an exchange ended.
enum class Attempt {
    ended,  // the stream was ended with its result
    resend, // the request's kept connection ended before any answer: the stream is untouched
};

// One attempt of an exchange: send, check the status, read the body line by line as it arrives.
// With `mayResend`, a request whose connection, kept from an earlier exchange, ends before any status
// came comes back as `resend` instead of failing the stream.
QCoro::Task<Attempt> attempt(QNetworkAccessManager* network, QNetworkRequest request, QByteArray body,
                             EventStream<LLMStreamEvent> stream, bool mayResend) {
    // Never delete a reply a coroutine awaits: abort it, from the event loop, so the reading
    // below resumes outside the consumer's call to cancel(). The reading resumes from the event
    // loop too, so the reply may be gone by then (its manager deleted it): check after each wait.
    QNetworkReply* const reply = network->post(request, body);
    ReplyOwner owner{reply, {}};
    const QPointer<QNetworkReply> guard(reply);
    // Qt opens a connection for a request only when none is kept for its origin, and tells so
    // before it connects. When it sends a request again itself, after its kept connection ended, it
    // does so on a connection it opens without telling, but tells each time the request went out.
    const auto connected = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply,
                     [connected] { *connected = true; });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [connected, sent = 0]() mutable {
        if (++sent > 1) {
            *connected = true;
            // A service that handled the request before it closed is charged for it again.
            rurezLog(QStringLiteral("model service closed the connection without answering; the network "
                                    "layer sent the request again (time %1)")
                         .arg(sent));
        }
    });
    // Unbounded, Qt takes in whatever the service sends as fast as it comes, so a flood would be
    // held whole before its line is found too long.
    BoundedTransfer::boundReadAhead(reply);
    stream.cancelToken().onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(),
                [guard] {
                    if (guard)
                        guard->abort();
                },
                Qt::QueuedConnection);
    });

    // A manager that goes deletes its replies: the stream ends then, whether the reading below
    // still resumes (its owner aborted the reply first) or never does (it did not).
    owner.destroyed = QObject::connect(reply, &QObject::destroyed, [stream] {
        stream.fail(std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError,
                                                         QStringLiteral("The network session was closed."))));
    });

    std::optional<int> status;
    qint64 received = 0;
    QElapsedTimer sinceBytes;
    sinceBytes.start();
    const auto failure = [&] {
        return transportFailure(*reply, std::chrono::milliseconds(sinceBytes.elapsed()));
    };
    StreamBodyReader reader([stream](LLMStreamEvent event) { stream.push(std::move(event)); });
    // Ends the stream with a whole reply, saying what showed it whole.
    const auto finishStream = [&](ReplyEnd end) {
        reader.events().finish(end);
        stream.finish();
    };
    // Ends the stream as the body said it ends.
    const auto endAs = [&](StreamBodyReader::Next next) {
        switch (next) {
        case StreamBodyReader::Next::more:
            // The body said nothing of its end: never whole on that account.
            stream.fail(std::make_exception_ptr(NetworkError::replyCut()));
            break;
        case StreamBodyReader::Next::done:
            finishStream(ReplyEnd{.done = true});
            break;
        case StreamBodyReader::Next::failed:
            stream.fail(std::make_exception_ptr(*reader.events().failure()));
            break;
        case StreamBodyReader::Next::overlong:
            stream.fail(std::make_exception_ptr(overlongLine()));
            break;
        }
    };
    // The lines of a failed status's body.
    LineSplitter lines;
    ErrorBodyReader errorBody;
    const auto successful = [&] { return *status >= 200 && *status <= 299; };
    const auto stop = [&] {
        if (!reply->isFinished())
            reply->abort();
    };

    for (;;) {
        if (stream.isCancelled()) {
            stop();
            co_return Attempt::ended;
        }
        if (!status) {
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (code.isValid()) {
                status = code.toInt();
            } else if (reply->isFinished()) {
                markConnectionsToDrop(*network);
                // A service may end a kept connection just as the next request goes out on it. Qt
                // mostly sends such a request again itself, but not always: when its write meets
                // the reset before its read does it fails it as an unknown error, and in some orders
                // of the end against its write and read (a race a busy machine shows) as a closed
                // connection. Either way the service did not answer, so the request goes again; Qt
                // shows no part of a head, so one cut short counts as no answer. On a connection
                // opened for the request an end before any answer is the service's answer: it is
                // not asked again.
                if (mayResend && !*connected &&
                    (reply->error() == QNetworkReply::UnknownNetworkError ||
                     reply->error() == QNetworkReply::RemoteHostClosedError))
                    co_return Attempt::resend;
                if (reply->error() == QNetworkReply::RemoteHostClosedError)
                    stream.fail(closedBeforeAnswering(*reply));
                else if (reply->error() != QNetworkReply::NoError)
                    stream.fail(failure());
                else
                    stream.fail(std::make_exception_ptr(
                        LLMError::invalidResponse(QStringLiteral("not an HTTP response"))));
                co_return Attempt::ended;
            }
        }
        if (status && reply->bytesAvailable() > 0) {
            sinceBytes.restart();
            const QByteArray bytes = reply->readAll();
            received += bytes.size();
            if (successful()) {
                // "[DONE]", an error in the stream or a line past the limit: nothing more is read.
                if (const StreamBodyReader::Next next = reader.append(bytes);
                    next != StreamBodyReader::Next::more) {
                    stop();
                    endAs(next);
                    co_return Attempt::ended;
                }
            } else {
                lines.append(bytes);
                while (std::optional<QByteArray> line = lines.nextLine()) {
                    if (!errorBody.readLine(*line)) {
                        stop();
                        stream.fail(std::make_exception_ptr(LLMError::http(*status, errorBody.text())));
                        co_return Attempt::ended;
                    }
                }
                // A line without end: the reply is stopped before it takes more memory, keeping
                // what it said so far.
                if (lines.droppedLines() > 0 || lines.pendingBytes() > kErrorLineBytes) {
                    stop();
                    if (const std::optional<QByteArray> rest = lines.takeRest())
                        errorBody.readLine(rest->left(kErrorLineBytes));
                    stream.fail(std::make_exception_ptr(LLMError::http(*status, errorBody.text())));
                    co_return Attempt::ended;
                }
            }
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply).waitForReadyRead(-1);
        if (!guard)
            co_return Attempt::ended; // the stream was ended when the reply went
    }

    if (stream.isCancelled())
        co_return Attempt::ended;
    const QNetworkReply::NetworkError error = reply->error();
    if (successful()) {
        // A reply that told why the model stopped is whole however its connection ends after that.
        // Without that, it is whole only when the client saw its framing end: Qt's word that the
        // transfer ended in order is not enough. What came of a cut body is not the reply, and the
        // tool calls assembled so far are lost.
        const StreamBodyReader::Next last = reader.end();
        if (last != StreamBodyReader::Next::more) {
            endAs(last);
            co_return Attempt::ended;
        }
        const ReplyEnd end{.finishReason = reader.events().sawFinishReason(),
                           .fullLength = error == QNetworkReply::NoError && sawFramingEnd(*reply, received)};
        if (!end.isWhole()) {
            stream.fail(error == QNetworkReply::NoError || error == QNetworkReply::RemoteHostClosedError
                            ? std::make_exception_ptr(NetworkError::replyCut())
                            : failure());
            co_return Attempt::ended;
        }
        finishStream(end);
        co_return Attempt::ended;
    }
    // Qt files some failed statuses (400, 405) under protocol errors; with a status in hand they are
    // the server's answer, not a transport failure. So is a failed status whose connection the service
    // ended: the body is only what it said of why. Qt fails a body cut by that end as a closed
    // connection, and at times (under load, on a channel whose own resends it had used up on requests
    // closed unanswered) one framed by the close and read to that close as well. Qt files a 407 under
    // the proxy's errors, though the service itself answered it.
    const bool statusError = error == QNetworkReply::ProtocolInvalidOperationError ||
                             error == QNetworkReply::UnknownContentError ||
                             error == QNetworkReply::RemoteHostClosedError ||
                             error == QNetworkReply::ProxyAuthenticationRequiredError;
    if (isTransportFailure(error) && !statusError) {
        stream.fail(failure());
        co_return Attempt::ended;
    }
    if (const std::optional<QByteArray> rest = lines.takeRest())
        errorBody.readLine(*rest);
    stream.fail(std::make_exception_ptr(LLMError::http(*status, errorBody.text())));
    co_return Attempt::ended;
}

// One whole exchange. A request sent again after its kept connection ended may land on another
// kept one that ends the same way; Qt keeps at most six per origin, so that many resends reach a
// fresh connection, and a service that ends every kept connection unanswered is asked no more.
QCoro::Task<void> exchange(QPointer<QNetworkAccessManager> network, QNetworkRequest request, QByteArray body,
                           EventStream<LLMStreamEvent> stream) {
    constexpr int kMaxResends = 6;
    // However the exchange ends.
    const auto idle = qScopeGuard([network] { dropConnectionsIfIdle(network.data()); });
    for (int resends = 0;; ++resends) {
        if (stream.isCancelled())
            co_return;
        if (!network) {
            stream.fail(std::make_exception_ptr(
                NetworkError(QNetworkReply::UnknownNetworkError, QStringLiteral("no network access"))));
            co_return;
        }
        if (co_await attempt(network.data(), request, body, stream, resends < kMaxResends) == Attempt::ended)
            co_return;
        rurezLog(QStringLiteral("model request met a kept connection that had ended; sending it again"));
    }
}

void finishEncodings();

// Requests are made and encoded off the GUI thread: one that carries a chat of long texts takes
// longer than a frame. A pool of their own, so that no long work on the shared one holds a turn up;
// its thread ends after a while without requests.
QThreadPool* encodingPool() {
    struct Pool {
        Pool() {
            pool.setMaxThreadCount(1);
            qAddPostRoutine(&finishEncodings);
        }
        QThreadPool pool;
    };
    static Pool encodings;
    return &encodings.pool;
}

// An encoding still running as the application goes ends before it does.
void finishEncodings() {
    encodingPool()->waitForDone();
}

// What a request's body is made of, as the encoding thread takes it.
struct RequestParts {
    LLMConfiguration configuration;
    QList<LLMMessage> messages;
    qint64 maxTokens = 0;
    double temperature = 0;
    LLMResponseFormat responseFormat;
    QList<LLMToolDefinition> tools;
};

// The body as it goes on the wire. Throws EncodeError for a number that is not finite.
QByteArray encodeRequest(RequestParts parts) {
    const QJsonObject body =
        OpenAICompatibleProvider::requestBody(parts.configuration, parts.messages, parts.maxTokens,
                                              parts.temperature, parts.responseFormat, parts.tools);
    if (!allFinite(body))
        throw EncodeError(QStringLiteral("the request holds a number that is not finite"));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Encodes the request and runs the exchange; nothing it throws may escape the event loop.
QCoro::Task<void> runExchange(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                              RequestParts parts, EventStream<LLMStreamEvent> stream) {
    try {
        QByteArray body = co_await onPool(encodingPool(), &encodeRequest, std::move(parts));
        co_await exchange(std::move(network), std::move(request), std::move(body), stream);
    } catch (...) {
        stream.fail(std::current_exception());
    }
}

} // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(LLMConfiguration configuration,
                                                   QNetworkAccessManager* network,
                                                   std::chrono::milliseconds requestTimeout)
    : m_configuration(std::move(configuration)), m_network(network), m_requestTimeout(requestTimeout) {}

EventStream<LLMStreamEvent> OpenAICompatibleProvider::streamChat(QList<LLMMessage> messages, qint64 maxTokens,
                                                                 double temperature,
                                                                 LLMResponseFormat responseFormat,
                                                                 QList<LLMToolDefinition> tools) {
    EventStream<LLMStreamEvent> stream;
    if (const std::optional<LLMError> problem = configurationProblem(m_configuration)) {
        stream.fail(std::make_exception_ptr(*problem));
        return stream;
    }
    RequestParts parts{m_configuration, std::move(messages),       maxTokens,
                       temperature,     std::move(responseFormat), std::move(tools)};
    QCoro::Task<void> task =
        runExchange(m_network, makeRequest(m_configuration, m_requestTimeout), std::move(parts), stream);
    if (m_network)
        QCoro::connect(std::move(task), m_network.data(), [] {});
    return stream;
}

std::optional<LLMError>
OpenAICompatibleProvider::configurationProblem(const LLMConfiguration& configuration) {
    if (configuration.modelID.isEmpty())
        return LLMError::notConfigured(QStringLiteral("set MAIN_MODEL_ID to the model to use"));
    const bool managed = configuration.lane.has_value();
    if (!managed && configuration.apiKey.isEmpty())
        return LLMError::notConfigured(QStringLiteral("set MAIN_MODEL_API_KEY to the service's API key"));
    const bool sendsCredential = !managed || !configuration.sessionToken.value_or(QString()).isEmpty();
    // A credential never travels in the clear, except to this computer.
    if (sendsCredential) {
        if (auto problem = EndpointPolicy::secretProblem(QStringLiteral("the model's base URL"),
                                                         configuration.baseURL.toString()))
            return LLMError::notConfigured(*problem);
    }
    return std::nullopt;
}

QUrl OpenAICompatibleProvider::completionsURL(const LLMConfiguration& configuration) {
    QUrl url = configuration.baseURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + configuration.completionsPath);
    return url;
}

QNetworkRequest OpenAICompatibleProvider::makeRequest(const LLMConfiguration& configuration,
                                                      std::chrono::milliseconds timeout) {
    QNetworkRequest request(completionsURL(configuration));
    request.setRawHeader("Content-Type", "application/json");
    if (configuration.lane) {
        request.setRawHeader("X-Tarvo-Lane", configuration.lane->toUtf8());
        if (configuration.sessionToken && !configuration.sessionToken->isEmpty())
            request.setRawHeader("Authorization", "Bearer " + configuration.sessionToken->toUtf8());
    } else {
        request.setRawHeader("Authorization", "Bearer " + configuration.apiKey.toUtf8());
    }
    // An idle timeout, as for any long stream: it fires only when no bytes move for that long.
    request.setTransferTimeout(int(timeout.count()));
    // The credential goes to the configured origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    BoundedTransfer::useBoundedTransport(request);
    return request;
}

QJsonObject OpenAICompatibleProvider::encodeMessage(const LLMMessage& message) {
    QJsonObject out;
    if (message.role == LLMMessage::Role::tool) {
        out.insert(QStringLiteral("role"), QStringLiteral("tool"));
        out.insert(QStringLiteral("tool_call_id"), message.toolCallID.value_or(QString()));
        out.insert(QStringLiteral("content"), message.content);
        return out;
    }
    if (message.role == LLMMessage::Role::user && message.imageJPEG) {
        const QString url =
            QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(message.imageJPEG->toBase64());
        out.insert(QStringLiteral("role"), QStringLiteral("user"));
        out.insert(QStringLiteral("content"),
                   QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                          {QStringLiteral("text"), message.content}},
                              QJsonObject{
                                  {QStringLiteral("type"), QStringLiteral("image_url")},
                                  {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), url}}}}});
        return out;
    }
    const QList<LLMToolCall> calls = message.toolCalls.value_or(QList<LLMToolCall>());
    out.insert(QStringLiteral("role"), LLMMessage::roleName(message.role));
    if (!message.content.isEmpty() || calls.isEmpty())
        out.insert(QStringLiteral("content"), message.content);
    if (!calls.isEmpty()) {
        QJsonArray encoded;
        for (const LLMToolCall& call : calls) {
            QJsonObject item{
                {QStringLiteral("id"), call.id},
                {QStringLiteral("type"), QStringLiteral("function")},
                {QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), call.name},
                                                         {QStringLiteral("arguments"), call.argumentsJSON}}}};
            if (call.thoughtSignature && !call.thoughtSignature->isEmpty()) {
                item.insert(
                    QStringLiteral("extra_content"),
                    QJsonObject{{QStringLiteral("google"), QJsonObject{{QStringLiteral("thought_signature"),
                                                                        *call.thoughtSignature}}}});
            }
            encoded.append(item);
        }
        out.insert(QStringLiteral("tool_calls"), encoded);
    }
    return out;
}

QJsonObject OpenAICompatibleProvider::requestBody(const LLMConfiguration& configuration,
                                                  const QList<LLMMessage>& messages, qint64 maxTokens,
                                                  double temperature, const LLMResponseFormat& responseFormat,
                                                  const QList<LLMToolDefinition>& tools) {
    QJsonArray encodedMessages;
    for (const LLMMessage& message : messages)
        encodedMessages.append(encodeMessage(message));
    QJsonObject body{{QStringLiteral("model"), configuration.modelID},
                     {QStringLiteral("messages"), encodedMessages},
                     {QStringLiteral("max_tokens"), maxTokens},
                     {QStringLiteral("temperature"), temperature},
                     {QStringLiteral("stream"), true}};
    if (configuration.includeStreamUsage)
        body.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    switch (responseFormat.kind) {
    case LLMResponseFormat::Kind::text:
        break;
    case LLMResponseFormat::Kind::jsonObject:
        body.insert(QStringLiteral("response_format"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}});
        break;
    case LLMResponseFormat::Kind::jsonSchema:
        body.insert(QStringLiteral("response_format"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("json_schema")},
                                {QStringLiteral("json_schema"),
                                 QJsonObject{{QStringLiteral("name"), responseFormat.name},
                                             {QStringLiteral("strict"), true},
                                             {QStringLiteral("schema"), objectOf(responseFormat.schema)}}}});
        break;
    }
    if (!tools.isEmpty()) {
        QJsonArray encodedTools;
        for (const LLMToolDefinition& tool : tools) {
            encodedTools.append(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                            {QStringLiteral("function"),
                             QJsonObject{{QStringLiteral("name"), tool.name},
                                         {QStringLiteral("description"), tool.description},
                                         {QStringLiteral("parameters"), objectOf(tool.parameters)}}}});
        }
        body.insert(QStringLiteral("tools"), encodedTools);
        body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }
    return body;
}

} // namespace wobblefen
