#include "server/LaneHelpers.h"

#include "support/FakeClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessMemory.h"
#include "support/RunTask.h"
#include "support/ScriptedModelPeer.h"
#include "support/TrustedCertificate.h"

#include "llm/NetworkError.h"
#include "meetings/AudioChunker.h"
#include "notes/LazyNotesBackend.h"
#include "notes/NoteTakerError.h"
#include "notes/NoteTakerSchemas.h"
#include "notes/NoteTakerService.h"
#include "notes/NotesHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

NotesRequest smallRequest() {
    NotesRequest request;
    request.kind = NotesRequest::Kind::merge;
    request.systemPrompt = QStringLiteral("Merge.");
    request.parts = {NotesRequest::Part::makeText(QStringLiteral("Chunk 1 (00:00\u201300:10):\n- a/b"))};
    request.responseSchema = NoteTakerSchemas::mergedNotes();
    return request;
}

using Outcome = std::variant<NotesResponse, NoteTakerError, QString /* transport failure */>;

Outcome send(NotesBackend&& backend, NotesRequest request = smallRequest());
Outcome send(NotesBackend& backend, NotesRequest request = smallRequest()) {
    try {
        return runTask(backend.complete(std::move(request), CancelToken()));
    } catch (const NoteTakerError& error) {
        return error;
    } catch (const NetworkError& error) {
        return error.description();
    }
}

Outcome send(NotesBackend&& backend, NotesRequest request) {
    return send(backend, std::move(request));
}

struct ClientFixture : ::testing::Test {
    LoopbackHttpServer http;
    QNetworkAccessManager network;
    FakeClock clock{at("2025-03-07T09:30:00Z"), QTimeZone::utc()};

    NotesHTTPClient client(const QString& path = QStringLiteral("/api"), std::optional<QString> token = {}) {
        return NotesHTTPClient(NotesBackendConfig{http.url(path), std::move(token)}, &network, clock);
    }
};

TEST_F(ClientFixture, RequestLineHeadersAndBody) {
    const struct {
        const char* base;
        QByteArray zone;
        QByteArray offset;
    } cases[] = {
        {"/api", "UTC", "0"},
        {"/api/", "Asia/Kathmandu", "345"},
        {"/api", "America/St_Johns", "-210"}, // in March, before daylight saving
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone.toStdString());
        clock.setTimeZone(QTimeZone(c.zone));
        http.enqueue(
            ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), QStringLiteral("ok")}}));
        const Outcome outcome = send(client(QString::fromLatin1(c.base)));
        ASSERT_TRUE(std::holds_alternative<NotesResponse>(outcome));
        const RecordedRequest sent = http.requests().last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/api/notes/completions");
        EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(sent.header("X-Tarvo-TZ-Offset"), c.offset);
        EXPECT_FALSE(sent.header("Authorization"));
        // Compact, "/" written plainly, absent keys left out.
        EXPECT_FALSE(sent.body.contains('\n'));
        EXPECT_TRUE(sent.body.contains("a/b"));
        EXPECT_FALSE(sent.body.contains("\\/"));
        EXPECT_EQ(sent.json().toObject(), smallRequest().toJson());
    }
}

TEST_F(ClientFixture, TheSessionGoesOnlyOverHttpsOrToThisComputer) {
    http.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), QStringLiteral("ok")}}));
    send(client(QStringLiteral("/api"), QStringLiteral("session-1")));
    EXPECT_EQ(http.requests().last().header("Authorization"), QByteArray("Bearer session-1"));
    EXPECT_FALSE(NotesHTTPClient::mayCarryToken(QUrl(QStringLiteral("http://notes.example.com/v1"))));
    EXPECT_TRUE(NotesHTTPClient::mayCarryToken(QUrl(QStringLiteral("https://notes.example.com/v1"))));
    EXPECT_TRUE(NotesHTTPClient::mayCarryToken(QUrl(QStringLiteral("http://[::1]:8080/v1"))));
}

TEST_F(ClientFixture, RepliesAreClassified) {
    const QByteArray long500 = QByteArray(1999, 'x') + "\xC3\xA9" + QByteArray(2999, 'y');
    const QString budget = QStringLiteral("Weekly video-notes budget used up \u2014 resets Sunday morning.");
    struct Case {
        const char* name;
        ScriptedResponse reply;
        std::function<void(const Outcome&)> check;
    };
    auto httpError = [](int status, QString body) {
        return [status, body](const Outcome& o) {
            ASSERT_TRUE(std::holds_alternative<NoteTakerError>(o));
            EXPECT_EQ(std::get<NoteTakerError>(o), NoteTakerError::http(status, body));
        };
    };
    auto invalid = [](const char* prefix) {
        return [prefix](const Outcome& o) {
            ASSERT_TRUE(std::holds_alternative<NoteTakerError>(o));
            const NoteTakerError& e = std::get<NoteTakerError>(o);
            EXPECT_EQ(e.kind(), NoteTakerError::Kind::invalidResponse);
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(prefix))) << e.text().toStdString();
        };
    };
    ScriptedResponse dropped = ScriptedResponse::withJson(200, QJsonObject{});
    dropped.steps = {{"{\"text\":", 0}, {"\"x\"}", 200}};
    dropped.drop = ScriptedResponse::Drop::reset;
    const std::vector<Case> cases{
        {"budget 429", ScriptedResponse::withBody(429, R"({"error":"weekly_audio_budget_exceeded"})"),
         [&](const Outcome& o) {
             ASSERT_TRUE(std::holds_alternative<NoteTakerError>(o));
             EXPECT_EQ(std::get<NoteTakerError>(o).description(), budget);
         }},
        {"other 429", ScriptedResponse::withBody(429, R"({"error":"slow down"})"),
         httpError(429, QStringLiteral(R"({"error":"slow down"})"))},
        {"429 not JSON", ScriptedResponse::withBody(429, "busy"), httpError(429, QStringLiteral("busy"))},
        {"500 long", ScriptedResponse::withBody(500, long500),
         [&](const Outcome& o) {
             ASSERT_TRUE(std::holds_alternative<NoteTakerError>(o));
             const NoteTakerError& e = std::get<NoteTakerError>(o);
             EXPECT_EQ(e.text(), QString(1999, u'x') + QChar(0xFFFD)); // the cut character is replaced
             EXPECT_EQ(e.description(), QStringLiteral("Notes backend error 500: ") + QString(200, u'x'));
         }},
        {"200 without text", ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("notes"), 1}}),
         invalid("undecodable body: ")},
        {"usage with one count", ScriptedResponse::withBody(200, R"({"text":"t","usage":{"inputTokens":3}})"),
         invalid("undecodable body: ")},
        {"201 with usage",
         ScriptedResponse::withBody(201, R"({"text":"t","usage":{"inputTokens":3,"outputTokens":4},"x":1})"),
         [](const Outcome& o) {
             ASSERT_TRUE(std::holds_alternative<NotesResponse>(o));
             EXPECT_EQ(std::get<NotesResponse>(o),
                       (NotesResponse{QStringLiteral("t"), NotesResponse::Usage{3, 4}}));
         }},
        {"empty 204", ScriptedResponse::withBody(204, QByteArray()), invalid("undecodable body: ")},
        {"dropped", dropped, [](const Outcome& o) { EXPECT_TRUE(std::holds_alternative<QString>(o)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.enqueue(c.reply);
        c.check(send(client()));
    }
}

TEST_F(ClientFixture, ARepliesBodyPast16MiBIsNotUnderstood) {
    http.enqueue(ScriptedResponse::withBody(200, QByteArray(NotesHTTPClient::kMaxReplyBytes + 10, 'a')));
    const Outcome outcome = send(client());
    ASSERT_TRUE(std::holds_alternative<NoteTakerError>(outcome));
    EXPECT_EQ(std::get<NoteTakerError>(outcome),
              NoteTakerError::invalidResponse(QStringLiteral("reply body larger than 16 MiB")));
}

TEST_F(ClientFixture, TheLazyBackendAsksForItsConfigurationEachTime) {
    int asked = 0;
    std::optional<NotesBackendConfig> config;
    LazyNotesBackend backend(
        [&]() -> QCoro::Task<std::optional<NotesBackendConfig>> {
            ++asked;
            co_return config;
        },
        &network, clock);
    const Outcome none = send(backend);
    ASSERT_TRUE(std::holds_alternative<NoteTakerError>(none));
    EXPECT_EQ(std::get<NoteTakerError>(none).description(),
              QStringLiteral("Meeting notes are not available: no notes backend is configured."));
    EXPECT_EQ(http.requestCount(), 0);

    config = NotesBackendConfig{http.url(QStringLiteral("/v1/")), std::nullopt};
    http.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), QStringLiteral("ok")}}));
    EXPECT_TRUE(std::holds_alternative<NotesResponse>(send(backend)));
    EXPECT_EQ(http.requests().last().path, "/v1/notes/completions");
    EXPECT_EQ(asked, 2);
}

// The real backend: a signed-in chunk reaches the notes model and its answer comes back.
TEST(NotesBackendServerTest, ASignedInChunkIsAnswered) {
    FakeModelServer upstream;
    BackendServer backend(withUpstream(upstream));
    const QString token = signedInToken(backend);
    QNetworkAccessManager network;
    FakeClock clock;
    NotesHTTPClient client(NotesBackendConfig{QUrl(backend.baseUrl()), token}, &network, clock);

    std::vector<float> tone(16000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    const AudioChunk chunk{0, 0, 2, AudioChunker::encodeM4A(tone, 16000)};
    upstream.reply(ScriptedResponse::withJson(
        200,
        QJsonObject{{QStringLiteral("choices"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("message"),
                          QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                      {QStringLiteral("content"), QStringLiteral("{\"topics\":[]}")}}}}}}}));
    const Outcome outcome = send(client, NoteTakerService::makeChunkRequest(chunk, {}));
    ASSERT_TRUE(std::holds_alternative<NotesResponse>(outcome))
        << std::get<NoteTakerError>(outcome).description().toStdString();
    EXPECT_EQ(std::get<NotesResponse>(outcome).text, QStringLiteral("{\"topics\":[]}"));

    // Signed out, the backend refuses and its status is reported.
    NotesHTTPClient signedOut(NotesBackendConfig{QUrl(backend.baseUrl()), std::nullopt}, &network, clock);
    const Outcome refused = send(signedOut, NoteTakerService::makeChunkRequest(chunk, {}));
    ASSERT_TRUE(std::holds_alternative<NoteTakerError>(refused));
    EXPECT_EQ(std::get<NoteTakerError>(refused).kind(), NoteTakerError::Kind::http);
    EXPECT_EQ(std::get<NoteTakerError>(refused).status(), 401);
}

} // namespace

namespace {

// A notes service that floods its answer while the window is busy elsewhere, over every transport
// Qt may pick: the reply is stopped at its size limit having cost about that, not the flood's size.
TEST(NotesClientFloodTest, AFloodWhileTheWindowIsBusyCostsAboutTheLimitOnEveryTransport) {
    constexpr qint64 kMiB = 1024 * 1024;
    using Transport = ScriptedModelPeer::Transport;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trusted(peer.certificatePath());
    FakeClock clock{at("2025-03-07T09:30:00Z"), QTimeZone::utc()};
    int cases = 0;
    for (const Transport transport : {Transport::plain, Transport::tls, Transport::tlsOfferingH2}) {
        SCOPED_TRACE(int(transport));
        const QString id = QStringLiteral("n%1").arg(++cases);
        ASSERT_TRUE(peer.script(
            id, {ScriptedModelPeer::Answer{
                    .body = "{\"text\":\"", .flood = 1024 * kMiB, .pieces = 2, .pauseMs = 1000}}));
        QNetworkAccessManager network;
        NotesHTTPClient client(NotesBackendConfig{peer.baseURL(transport, id), std::nullopt}, &network,
                               clock);
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = processMemoryBytes("VmRSS:");
        QCoro::Task<NotesResponse> reply = client.complete(smallRequest(), CancelToken());
        // The request goes out; the flood begins a second after it comes in, while the window is
        // busy for a while.
        QTest::qWait(500);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        QString failure;
        try {
            runTask(std::move(reply));
        } catch (const NoteTakerError& error) {
            failure = error.description();
        }
        const qint64 growth = processMemoryBytes("VmHWM:") - before;
        EXPECT_LT(growth, 64 * kMiB) << "peak growth " << growth / kMiB << " MiB";
        EXPECT_TRUE(failure.contains(QStringLiteral("16 MiB"))) << failure.toStdString();
    }
}

} // namespace
