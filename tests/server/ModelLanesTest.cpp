#include "JsonReaders.h"
#include "LaneHelpers.h"
#include "PlainClient.h"
#include "TlsCertificate.h"
#include "TlsFront.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TestBrowser.h"

#include "core/Json.h"
#include "llm/LLMError.h"
#include "llm/NetworkError.h"
#include "llm/OpenAICompatibleProvider.h"
#include "llm/ProviderRouting.h"
#include "records/MarketConfig.h"
#include "server/lanes/LaneBody.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

#include <atomic>
#include <random>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;
using Lane = ProviderRouting::Lane;
using Fragment = SseTranscript::ToolCallFragment;

namespace {

struct Timed {
    LLMStreamEvent event;
    qint64 atMs = 0;
};

struct Outcome {
    QList<Timed> events;
    std::exception_ptr error;

    QList<Timed> ofKind(LLMStreamEvent::Kind kind) const {
        QList<Timed> out;
        for (const Timed& e : events) {
            if (e.event.kind == kind)
                out << e;
        }
        return out;
    }
    bool finished() const {
        return !events.isEmpty() && events.last().event.kind == LLMStreamEvent::Kind::finished;
    }
};

// Reads the stream to its end, noting when each event came; with `cancelAfterTokens`, the app
// stops listening once that many tokens are in (as a user's cancel does).
QCoro::Task<Outcome> collect(EventStream<LLMStreamEvent> stream, int cancelAfterTokens) {
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    int tokens = 0;
    try {
        while (auto event = co_await stream.next()) {
            outcome.events.append(Timed{*event, clock.elapsed()});
            if (event->kind == LLMStreamEvent::Kind::token && ++tokens == cancelAfterTokens)
                stream.cancel();
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template <typename E> std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

const QList<LLMMessage> kHello{{LLMMessage::Role::system, QStringLiteral("be brief")},
                               {LLMMessage::Role::user, QStringLiteral("hello")}};

class ModelLanesTest : public ::testing::Test {
protected:
    explicit ModelLanesTest(std::function<void(server::ModelUpstreamConfig&)> adjust = {})
        : backend(withUpstream(upstream, std::move(adjust))) {}

    // What the app's market.json says for a deployment on this backend.
    MarketConfig market() const {
        MarketConfig m;
        m.backendBaseUrl = backend.baseUrl();
        m.managedMainModelID = QStringLiteral("app-main");
        m.managedLibrarianModelID = QStringLiteral("app-librarian");
        m.managedVisionModelID = QStringLiteral("app-vision");
        return m;
    }
    LLMConfiguration managed(Lane lane, std::optional<QString> token) const {
        return *ProviderRouting::configuration(true, std::move(token), market(), lane);
    }
    EventStream<LLMStreamEvent> start(const LLMConfiguration& configuration,
                                      QList<LLMMessage> messages = kHello) {
        providers.push_back(std::make_unique<OpenAICompatibleProvider>(configuration, &network));
        return providers.back()->streamChat(std::move(messages), 256, 0.2, LLMResponseFormat::text());
    }
    Outcome run(const LLMConfiguration& configuration, QList<LLMMessage> messages = kHello) {
        return runTask(collect(start(configuration, std::move(messages)), -1));
    }

    FakeModelServer upstream;
    BackendServer backend;
    QString token = signedInToken(backend);
    QNetworkAccessManager network;
    std::vector<std::unique_ptr<OpenAICompatibleProvider>> providers;
    TestBrowser browser;
};

TEST_F(ModelLanesTest, EachLaneStreamsThroughWithTheOperatorsKeyAndModelAsTheServiceSendsIt) {
    // The vision request carries a screenshot bigger than other routes may send.
    QByteArray screenshot(2 * 1024 * 1024, Qt::Uninitialized);
    for (char& byte : screenshot)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QList<LLMMessage> withScreenshot{
        {LLMMessage::Role::user, QStringLiteral("what is this?"), screenshot}};
    const struct {
        Lane lane;
        QString upstreamModel;
        QList<LLMMessage> messages;
    } cases[] = {
        {Lane::main, QStringLiteral("up-main"), kHello},
        {Lane::librarian, QStringLiteral("up-librarian"), kHello},
        {Lane::vision, QStringLiteral("up-vision"), withScreenshot},
    };
    for (const auto& c : cases) {
        const QString lane = ProviderRouting::laneName(c.lane);
        SCOPED_TRACE(lane.toStdString());
        upstream.replyStream(SseTranscript()
                                 .text(QStringLiteral("Hel"))
                                 .pause(300)
                                 .text(QStringLiteral("lo"))
                                 .toolCalls({Fragment{.index = 0,
                                                      .id = QStringLiteral("call_7"),
                                                      .name = QStringLiteral("memory_search"),
                                                      .arguments = QStringLiteral("{\"q\":")}})
                                 .pause(50)
                                 .toolCalls({Fragment{.index = 0, .arguments = QStringLiteral("\"exam\"}")}})
                                 .usage(12, 5)
                                 .done());
        const LLMConfiguration configuration = managed(c.lane, token);
        const Outcome outcome = run(configuration, c.messages);
        ASSERT_FALSE(outcome.error) << describeException(outcome.error).toStdString();

        // The pieces came as they were sent: the pause between them is still there.
        const QList<Timed> tokens = outcome.ofKind(LLMStreamEvent::Kind::token);
        ASSERT_EQ(tokens.size(), 2);
        EXPECT_EQ(tokens[0].event.text, QStringLiteral("Hel"));
        EXPECT_EQ(tokens[1].event.text, QStringLiteral("lo"));
        EXPECT_GE(tokens[1].atMs - tokens[0].atMs,
                  200); // the 300 ms pause, less scheduling on a busy machine
        const QList<Timed> calls = outcome.ofKind(LLMStreamEvent::Kind::toolCalls);
        ASSERT_EQ(calls.size(), 1);
        ASSERT_EQ(calls[0].event.toolCalls.size(), 1);
        EXPECT_EQ(calls[0].event.toolCalls[0].id, QStringLiteral("call_7"));
        EXPECT_EQ(calls[0].event.toolCalls[0].argumentsJSON, QStringLiteral("{\"q\":\"exam\"}"));
        EXPECT_EQ(outcome.ofKind(LLMStreamEvent::Kind::usage).value(0).event, LLMStreamEvent::usage(12, 5));
        EXPECT_TRUE(outcome.finished());

        // The service sees the operator's key and model, the app's conversation, and nothing of
        // the app's own credential or headers.
        const RecordedRequest sent = upstream.lastRequest();
        EXPECT_EQ(sent.path, "/v1/chat/completions");
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer operator-key"));
        EXPECT_FALSE(sent.header("X-Tarvo-Lane"));
        for (const auto& [name, value] : sent.headers)
            EXPECT_FALSE(value.contains(token.toUtf8())) << name.toStdString();
        EXPECT_FALSE(sent.body.contains(token.toUtf8()));
        const QJsonObject body = upstream.lastBody();
        EXPECT_EQ(body[QStringLiteral("model")], c.upstreamModel);
        EXPECT_EQ(body[QStringLiteral("stream_options")],
                  QJsonObject({{QStringLiteral("include_usage"), true}}));
        const QJsonObject appBody = OpenAICompatibleProvider::requestBody(configuration, c.messages, 256, 0.2,
                                                                          LLMResponseFormat::text(), {});
        EXPECT_EQ(body[QStringLiteral("messages")], appBody[QStringLiteral("messages")]);

        // The server records the usage once the stream has ended, which may be just after the app
        // has read its last event.
        const QString account = accountOf(backend, token);
        const QList<qint64> charged{1, 12, 5};
        QTest::qWaitFor([&] { return usageOf(backend, account, lane) == charged; }, 5000);
        EXPECT_EQ(usageOf(backend, account, lane), charged);
    }
}

TEST_F(ModelLanesTest, RefusedRequestsNeverReachTheService) {
    // Through the app: no session is a 401 the app shows as an API error.
    const Outcome signedOut = run(managed(Lane::main, std::nullopt));
    const auto error = errorAs<LLMError>(signedOut.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 401);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("API error 401: ")))
        << error->description().toStdString();
    EXPECT_TRUE(error->description().contains(QStringLiteral("Not signed in")));

    const QByteArray hello = QJsonDocument(QJsonObject{{QStringLiteral("messages"), QJsonArray()}}).toJson();
    const QByteArray bearer = "Bearer " + token.toUtf8();
    const struct {
        const char* path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int status;
    } cases[] = {
        {"/chat/completions", {{"X-Tarvo-Lane", "main"}}, hello, 401},
        {"/chat/completions",
         {{"Authorization", "Bearer not-a-session"}, {"X-Tarvo-Lane", "main"}},
         hello,
         401},
        {"/chat/completions", {{"Authorization", bearer}}, hello, 400},
        {"/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "vision"}}, hello, 400},
        {"/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "Main"}}, hello, 400},
        {"/vision/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}}, hello, 400},
        {"/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}}, "{\"messages\": [", 400},
        {"/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "librarian"}}, "[1, 2]", 400},
        {"/vision/completions",
         {{"Authorization", bearer}, {"X-Tarvo-Lane", "vision"}},
         QByteArray(20 * 1024 * 1024 + 1, ' '),
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.value(c.headers.size() - 1).second.toStdString() + " " +
                     c.body.left(20).toStdString());
        auto headers = c.headers;
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        const TestBrowser::Page page =
            browser.send("POST", backend.url(QString::fromLatin1(c.path)), c.body, headers);
        EXPECT_EQ(page.status, c.status);
        EXPECT_FALSE(page.reason().isEmpty());
    }
    EXPECT_EQ(upstream.http().requestCount(), 0);
}

// Whether any reader could take the member `name` for `own`.
bool readAs(const QString& name, const QString& own) {
    for (const MemberReader& reader : memberReaders()) {
        if (reader.same(name, own))
            return true;
    }
    return false;
}

// What the service is to read for `body`: the app's object without any member a reader could take
// for one of the lane's, and the lane's model, streaming and the usage report set (the app's other
// stream options come from the last member any reader could take for them).
QJsonObject withLaneMembers(const QByteArray& body, const QString& model) {
    QJsonObject object = QJsonDocument::fromJson(body).object();
    QJsonObject options;
    for (const JsonMember& member : jsonMembers(body).value_or(QList<JsonMember>())) {
        if (readAs(member.name, QStringLiteral("stream_options")))
            options = jsonValue(member.value).toObject();
    }
    for (const QString& name : object.keys()) {
        for (const char* own : {"model", "stream", "stream_options"}) {
            if (readAs(name, QString::fromLatin1(own)))
                object.remove(name);
        }
    }
    for (const QString& name : options.keys()) {
        if (readAs(name, QStringLiteral("include_usage")))
            options.remove(name);
    }
    options.insert(QStringLiteral("include_usage"), true);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("stream"), true);
    object.insert(QStringLiteral("stream_options"), options);
    return object;
}

// Splices `body` and checks what goes on: the expected object, and the app's bytes kept in place
// but for blanks. False when the body was left to the parser (and then untouched).
bool splicesAsExpected(const QByteArray& body) {
    QByteArray edited = body;
    const std::optional<server::LaneBody> spliced =
        server::LaneBody::spliced(edited, QStringLiteral("up-\"m\""));
    if (!spliced) {
        EXPECT_EQ(edited, body);
        return false;
    }
    const QByteArray whole = spliced->app + spliced->own;
    QJsonParseError error;
    const QJsonDocument sent = QJsonDocument::fromJson(whole, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << whole.left(300).toStdString();
    EXPECT_EQ(sent.object(), withLaneMembers(body, QStringLiteral("up-\"m\"")));
    EXPECT_EQ(spliced->app.size(), body.size());
    for (qsizetype i = 0; i < qMin(body.size(), spliced->app.size()); ++i) {
        if (spliced->app[i] != body[i] && spliced->app[i] != ' ') {
            ADD_FAILURE() << "byte " << i << " changed";
            break;
        }
    }
    return true;
}

TEST(LaneBodyTest, StrictJsonGoesOnInPlaceAndAnythingElseIsLeftToTheParser) {
    const auto nested = [](int depth) -> QByteArray {
        return "{\"a\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
    };
    const struct {
        const char* what;
        QByteArray body;
        bool inPlace;
    } shapes[] = {
        {"the set members first, between and last",
         R"({"model":"a","messages":[],"stream":false,"max_tokens":5,"stream_options":{"x":1}})", true},
        {"only set members", R"({"stream":false,"model":"m"})", true},
        {"no members", "{}", true},
        {"whitespace everywhere", " \r\n\t{ \"messages\" : [ 1 , 2 ] ,\n \"model\" : \"a\" } \n", true},
        {"keys spelt with escapes",
         R"({"mod\u0065l":"a","str\u0065am":false,"stream\u005foptions":{"include\u005fusage":false,"y":2},"z":1})",
         true},
        {"set names repeated",
         R"({"model":"a","model":"b","stream_options":{"x":1},"stream_options":{"y":2,"include_usage":false,"include_usage":false}})",
         true},
        {"stream options that are no object", R"({"stream_options":[1],"m":1})", true},
        {"set names inside values",
         R"({"messages":[{"model":"x","stream":1,"c":"\"model\":\"y\","}],"t":{"stream_options":{}}})", true},
        {"numbers, literals and escapes",
         R"({"a":-0.5e+3,"b":1E-2,"c":[true,false,null],"d":"\u00e9\ud83d\ude00\n\/\\","e":12345678901234567890})",
         true},
        {"text past ASCII", "{\"messages\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\",\"model\":\"\xE2\x82\xAC\"}",
         true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"model\":\"a\",\"n\":1}", true},
        {"nested as deep as the parser goes", nested(1024), true},
        // Not strict JSON: the parser decides, as before (some of these it reads).
        {"nested deeper", nested(1025), false},
        {"a control character in a string", "{\"a\":\"x\x01y\"}", false},
        {"an unknown escape", R"({"a":"\x"})", false},
        {"a number with a bare point", R"({"a":1.})", false},
        {"a number past a double", R"({"a":1e400})", false},
        {"a trailing comma", R"({"a":1,})", false},
        {"bytes after the object", R"({"a":1} x)", false},
        {"an overlong sequence", "{\"a\":\"\xC0\x80\"}", false},
        {"an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
        {"a cut-off object", R"({"a":[1,)", false},
        {"an array", "[1,2]", false},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        EXPECT_EQ(splicesAsExpected(shape.body), shape.inPlace);
    }
}

TEST(LaneBodyTest, WhatGoesOnInPlaceIsWhatTheParserReadsForAnyBodyNearAValidOne) {
    // Bodies a few bytes away from one the app sends: whatever the splice passes on, the parser reads
    // too, and the service reads it as the same object.
    const QByteArray seed =
        R"({"model":"a","messages":[{"role":"user","content":"h\u00e9 \"x\""}],"stream":false,)"
        R"("stream_options":{"include_usage":false,"k":[1,2.5e3]},"n":null,"t":true})";
    const QByteArray alphabet = QByteArray(R"({}[]",:\ 019.eE+-tfnulrsmod_MS)") + "\x01\xC3\xA9\xFF";
    std::mt19937 random(20261215);
    int inPlace = 0;
    for (int round = 0; round < 20000 && !::testing::Test::HasFailure(); ++round) {
        QByteArray body = seed;
        for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
            const qsizetype at = qsizetype(random() % quint32(body.size()));
            const char byte = alphabet[qsizetype(random() % quint32(alphabet.size()))];
            switch (random() % 3) {
            case 0:
                body.insert(at, byte);
                break;
            case 1:
                body.remove(at, 1);
                break;
            default:
                body[at] = byte;
                break;
            }
        }
        SCOPED_TRACE(body.toStdString());
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(body, &error);
        if (splicesAsExpected(body)) {
            ++inPlace;
            EXPECT_TRUE(error.error == QJsonParseError::NoError && parsed.isObject());
        }
    }
    // Both ways were taken often.
    EXPECT_GT(inPlace, 1000);
    EXPECT_LT(inPlace, 19000);
}

// The ways a member of the app's may be spelt so that some JSON reader takes it for one of the
// lane's: another case, characters whose case mapping lands on ASCII letters, escapes, a U+0000 that
// ends a C string, a byte-order mark that a reader drops, repeats; before, between and after the app's other members; in bodies passed on
// in place and in bodies the parser reads (a bare "1." makes a body no strict JSON).
const struct Spelling {
    const char* what;
    QByteArray members;
} kSpellings[] = {
    {"another case", R"("Model":"EXPENSIVE","STREAM":false,"Stream_Options":{"include_usage":false})"},
    {"another case inside the stream options", R"("stream_options":{"Include_Usage":false,"x":1})"},
    {"long s and dotless i, raw", "\"\xC5\xBFtream\":false,\"stream_options\":{\"\xC4\xB1nclude_u\xC5\xBF"
                                  "age\":false}"},
    {"long s and dotted I, escaped",
     R"("\u017ftream":false,"\u017fTREAM_options":{"\u0130nclude_usage":false})"},
    {"a ligature", "\"\xEF\xAC\x86ream\":false,\"model\":\"EXPENSIVE\""},
    {"byte-order marks, raw and escaped",
     "\"\xEF\xBB\xBFstream_options\":{\"include_usage\":false},\"\\ufeffmodel\":\"EXPENSIVE\""},
    {"escapes of ASCII letters", R"("\u004dodel":"EXPENSIVE","str\u0065am":false,"stream\u005fOptions":{})"},
    {"a name ended by U+0000", R"("model\u0000x":"EXPENSIVE","stream\u0000":false)"},
    {"repeats in every spelling",
     R"("model":"a","MODEL":"b","model":"EXPENSIVE","stream":false,"Stream":false,)"
     R"("stream_options":{"include_usage":false},"STREAM_OPTIONS":{"include_usage":false,"include_usage":false})"},
    {"stream options that are no object",
     R"("Stream_Options":false,"stream_options":[{"include_usage":false}])"},
};

// The lane's members as each reader finds them in `sent`: the lane's model, streaming, the usage
// report asked for; and the app's other members as they came.
void expectLaneMembersForEveryReader(const QByteArray& sent, const QByteArray& app) {
    QJsonParseError error;
    QJsonDocument::fromJson(sent, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << sent.toStdString();
    const std::optional<QList<JsonMember>> members = jsonMembers(sent);
    const std::optional<QList<JsonMember>> appMembers = jsonMembers(app);
    ASSERT_TRUE(members && appMembers) << sent.toStdString();
    for (const MemberReader& reader : memberReaders()) {
        SCOPED_TRACE(reader.what);
        EXPECT_EQ(reader.read(*members, QStringLiteral("model")), QByteArray("\"up-main\""));
        EXPECT_EQ(reader.read(*members, QStringLiteral("stream")), QByteArray("true"));
        const std::optional<QList<JsonMember>> options =
            jsonMembers(reader.read(*members, QStringLiteral("stream_options")).value_or("null"));
        ASSERT_TRUE(options);
        EXPECT_EQ(reader.read(*options, QStringLiteral("include_usage")), QByteArray("true"));
        for (const char* kept : {"messages", "models", "stream_optionz", "mod\u00e8l"}) {
            const QString name = QString::fromUtf8(kept);
            // A body written anew may order an object's members otherwise.
            const auto written = [](const std::optional<QByteArray>& value) {
                return value ? QJsonDocument(QJsonArray{jsonValue(*value)}).toJson(QJsonDocument::Compact)
                             : QByteArray("absent");
            };
            EXPECT_EQ(written(reader.read(*members, name)), written(reader.read(*appMembers, name))) << kept;
        }
    }
}

TEST(LaneBodyTest, EveryReaderFindsTheLanesMembersHoweverTheAppSpellsItsOwn) {
    const QByteArray messages = R"("messages":[{"role":"user","content":"hi","model":"in a message"}])";
    const QByteArray neighbours = "\"models\":1,\"stream_optionz\":2,\"mod\xC3\xA8l\":3";
    for (const Spelling& spelling : kSpellings) {
        for (const bool strict : {true, false}) {
            const QByteArray tail = strict ? QByteArray() : QByteArray(",\"n\":1.");
            const QByteArray bodies[] = {
                "{" + spelling.members + "," + messages + "," + neighbours + tail + "}",
                "{" + messages + "," + spelling.members + "," + neighbours + tail + "}",
                "{" + messages + "," + neighbours + tail + "," + spelling.members + "}",
                "{" + spelling.members + tail + "}",
            };
            for (const QByteArray& body : bodies) {
                SCOPED_TRACE(std::string(spelling.what) + ": " + body.toStdString());
                const std::optional<QByteArrayList> sent =
                    server::LaneBody::forModel(body, QStringLiteral("up-main"));
                ASSERT_TRUE(sent);
                // Strict bodies go on in place.
                EXPECT_EQ(sent->size(), strict ? 2 : 1);
                expectLaneMembersForEveryReader(sent->join(), body);
            }
        }
    }
}

// Through the server, to services that read names each as one of the readers does (Go's decoder
// matches them regardless of case and keeps the last): each runs the lane's model and reports the
// usage the account is charged.
TEST_F(ModelLanesTest, ServicesOfEveryReaderRunTheLanesModelAndChargeTheAccount) {
    // What the service read of each request: the values' JSON text.
    struct Read {
        std::optional<QByteArray> model;
        std::optional<QByteArray> stream;
        std::optional<QByteArray> includeUsage;
    };
    const QString account = accountOf(backend, token);
    const QByteArray bearer = "Bearer " + token.toUtf8();
    qint64 requests = 0;
    for (const MemberReader& reader : memberReaders()) {
        SCOPED_TRACE(reader.what);
        std::optional<Read> read;
        upstream.http().setHandler([&](const RecordedRequest& request) {
            const QList<JsonMember> members = jsonMembers(request.body).value_or(QList<JsonMember>());
            const QList<JsonMember> options =
                jsonMembers(reader.read(members, QStringLiteral("stream_options")).value_or("{}"))
                    .value_or(QList<JsonMember>());
            read = Read{reader.read(members, QStringLiteral("model")),
                        reader.read(members, QStringLiteral("stream")),
                        reader.read(options, QStringLiteral("include_usage"))};
            SseTranscript answer;
            answer.text(jsonValue(read->model.value_or("null")).toString());
            if (read->stream == "true" && read->includeUsage == "true")
                answer.usage(500, 900);
            return answer.done().response();
        });
        for (const Spelling& spelling : kSpellings) {
            SCOPED_TRACE(spelling.what);
            read.reset();
            const QByteArray body =
                R"({"messages":[{"role":"user","content":"hi"}],)" + spelling.members + "}";
            const TestBrowser::Page page = browser.send(
                "POST", backend.url(QStringLiteral("/chat/completions")), body,
                {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}, {"Content-Type", "application/json"}});
            EXPECT_EQ(page.status, 200);
            ++requests;
            ASSERT_TRUE(read);
            EXPECT_EQ(read->model, QByteArray("\"up-main\""));
            EXPECT_EQ(read->stream, QByteArray("true"));
            EXPECT_EQ(read->includeUsage, QByteArray("true"));
            const QList<qint64> charged{requests, 500 * requests, 900 * requests};
            QTest::qWaitFor([&] { return usageOf(backend, account, QStringLiteral("main")) == charged; },
                            5000);
            EXPECT_EQ(usageOf(backend, account, QStringLiteral("main")), charged);
        }
    }
}

TEST_F(ModelLanesTest, OddShapesOfTheAppsBodyReachTheServiceAsTheSameObject) {
    const QByteArray bearer = "Bearer " + token.toUtf8();
    const QByteArray shapes[] = {
        // Passed on in place.
        R"({"str\u0065am":false,"messages":[{"role":"user","content":"hi"}],"model":"x","model":"y",)"
        R"("stream_options":{"include_usage":false,"z":1}})",
        "\xEF\xBB\xBF {\"messages\":[]}",
        // Read by the parser and written anew.
        "{\"messages\":[{\"role\":\"user\",\"content\":\"a\tb\"}],\"n\":1.}",
    };
    for (const QByteArray& body : shapes) {
        SCOPED_TRACE(body.toStdString());
        upstream.replyStream(SseTranscript().text(QStringLiteral("ok")).usage(1, 1).done());
        const TestBrowser::Page page = browser.send(
            "POST", backend.url(QStringLiteral("/chat/completions")), body,
            {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}, {"Content-Type", "application/json"}});
        EXPECT_EQ(page.status, 200);
        QJsonParseError error;
        const QJsonDocument sent = QJsonDocument::fromJson(upstream.lastRequest().body, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(sent.object(), withLaneMembers(body, QStringLiteral("up-main")));
        EXPECT_EQ(upstream.lastRequest().header("Content-Length").value_or(QByteArray()),
                  QByteArray::number(upstream.lastRequest().body.size()));
    }
}

class ModelLanesRateTest : public ModelLanesTest {
protected:
    ModelLanesRateTest() : ModelLanesTest([](server::ModelUpstreamConfig& m) { m.requestsPerMinute = 2; }) {}
};

TEST_F(ModelLanesRateTest, AnAccountPastItsRateWaitsForTheNextMinute) {
    for (int i = 0; i < 2; ++i)
        upstream.replyStream(SseTranscript().text(QStringLiteral("ok")).done());
    EXPECT_TRUE(run(managed(Lane::main, token)).finished());
    EXPECT_TRUE(run(managed(Lane::librarian, token)).finished());
    const auto refused = errorAs<LLMError>(run(managed(Lane::main, token)).error);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 429);
    EXPECT_EQ(upstream.http().requestCount(), 2);
    // Another account has its own count; the first one's comes back a minute later.
    upstream.replyStream(SseTranscript().text(QStringLiteral("ok")).done());
    EXPECT_TRUE(run(managed(Lane::main, signedInToken(backend, QStringLiteral("other")))).finished());
    backend.nextRateMinute();
    upstream.replyStream(SseTranscript().text(QStringLiteral("ok")).done());
    EXPECT_TRUE(run(managed(Lane::main, token)).finished());
}

TEST_F(ModelLanesRateTest, LanesAndNotesCountOnlyTheRequestsTheyAdmit) {
    // Both admit an account alike: its session first, then the route's own refusal, and only then
    // the account's rate, so that refused requests never use it up. No body: nothing is refused
    // before the route sees the request.
    const QByteArray bearer = "Bearer " + token.toUtf8();
    const struct {
        const char* path;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    } refused[] = {
        {"/chat/completions", {{"X-Tarvo-Lane", "vision"}}, 401},
        {"/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "vision"}}, 400},
        {"/vision/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}}, 400},
        {"/notes/completions", {}, 401},
        {"/notes/completions", {{"Authorization", bearer}}, 400},
    };
    const auto send = [&](const char* path, const QList<QPair<QByteArray, QByteArray>>& headers) {
        return browser.send("POST", backend.url(QString::fromLatin1(path)), QByteArray(), headers).status;
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.headers.size()) + " headers");
            EXPECT_EQ(send(c.path, c.headers), c.status);
        }
    }
    for (int i = 0; i < 2; ++i)
        upstream.replyStream(SseTranscript().text(QStringLiteral("ok")).done());
    EXPECT_TRUE(run(managed(Lane::main, token)).finished());
    EXPECT_TRUE(run(managed(Lane::librarian, token)).finished());
    // The rate is one for lanes and notes together; a request the route refuses still hears why.
    EXPECT_EQ(send("/notes/completions", {{"Authorization", bearer}, {"X-Tarvo-TZ-Offset", "60"}}), 429);
    EXPECT_EQ(send("/chat/completions", {{"Authorization", bearer}, {"X-Tarvo-Lane", "main"}}), 429);
    EXPECT_EQ(send("/notes/completions", {{"Authorization", bearer}}), 400);
    EXPECT_EQ(upstream.http().requestCount(), 2);
}

TEST_F(ModelLanesTest, ServiceFailuresReachTheAppWithTheirStatus) {
    // An error keeps its status and the first 2,000 bytes of its text.
    upstream.replyStatus(500, QByteArray(1500, 'x') + QByteArray(3500, 'y'), "text/plain");
    const auto failed = errorAs<LLMError>(run(managed(Lane::main, token)).error);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status(), 500);
    EXPECT_EQ(failed->body(), QString(1500, u'x') + QString(500, u'y'));
    // A service that quotes the key it refused does not hand it to the app.
    upstream.replyStatus(401, "{\"error\": \"Incorrect API key provided: operator-key\"}");
    const auto refused = errorAs<LLMError>(run(managed(Lane::main, token)).error);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 401);
    EXPECT_EQ(refused->body(), QStringLiteral("{\"error\": \"Incorrect API key provided: [redacted]\"}"));

    // A stream that breaks off: the app has what came before, then sees the cut; the server
    // says so once in its log.
    LogCapture log;
    ScriptedResponse cut =
        SseTranscript().text(QStringLiteral("partial")).pause(200).raw("data: {\"cho").response();
    cut.drop = ScriptedResponse::Drop::reset;
    upstream.reply(cut);
    const Outcome broken = run(managed(Lane::main, token));
    EXPECT_EQ(broken.ofKind(LLMStreamEvent::Kind::token).value(0).event.text, QStringLiteral("partial"));
    EXPECT_TRUE(broken.error);
    EXPECT_FALSE(broken.finished());
    EXPECT_EQ(log.count(QStringLiteral("rurez: stream cut")), 1);
}

// An answer framed by the close is passed on whole only when the service closed it in order; one
// cut by a reset reaches the app as a cut, as cut length- and chunk-framed answers do, also when
// much of it waited in the server for the app to read it. The app takes a streamed answer as whole
// only once it said it is done, so the whole one says so; the server's own judgement of the cut is
// its log.
TEST_F(ModelLanesTest, AnAnswerFramedByTheCloseAndCutByAResetReachesTheAppAsACut) {
    LogCapture log;
    SseTranscript answer = SseTranscript().text(QStringLiteral("partial")).pause(100);
    for (int i = 0; i < 2000; ++i)
        answer.text(QString(500, u'x'));
    answer.pause(100).text(QStringLiteral(" and the end"));
    const auto text = [](const Outcome& outcome) {
        QString joined;
        for (const Timed& token : outcome.ofKind(LLMStreamEvent::Kind::token))
            joined += token.event.text;
        return joined;
    };

    upstream.replyStream(SseTranscript(answer).done(), ScriptedResponse::Framing::closeDelimited);
    const Outcome whole = run(managed(Lane::main, token));
    EXPECT_FALSE(whole.error) << describeException(whole.error).toStdString();
    EXPECT_TRUE(whole.finished());
    EXPECT_TRUE(text(whole).endsWith(QStringLiteral(" and the end")));

    ScriptedResponse reset = answer.response(ScriptedResponse::Framing::closeDelimited);
    reset.drop = ScriptedResponse::Drop::reset;
    upstream.reply(reset);
    const Outcome cut = run(managed(Lane::main, token));
    EXPECT_TRUE(text(cut).startsWith(QStringLiteral("partial")));
    EXPECT_TRUE(cut.error);
    EXPECT_FALSE(cut.finished());
    EXPECT_EQ(log.count(QStringLiteral("rurez: stream cut")), 1);
}

// Over HTTPS, a close without TLS close_notify is no end of an answer framed by the close: the app
// gets it as a cut. One closed with close_notify is whole. As above, the whole one says it is done
// and the server's judgement of the cut is its log.
TEST(ModelLanesTlsTest, AnAnswerFramedByTheCloseEndsOnlyWithTlsCloseNotify) {
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    writeSelfSignedCertificate(certificate, key);
    // The server trusts the service's certificate, as an operator's machine trusts a real one.
    const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withService = trusted;
    withService.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(withService);

    FakeModelServer upstream;
    TlsFront front(upstream.http().port(), certificate, key);
    BackendServer backend(withUpstream(upstream, [&front](server::ModelUpstreamConfig& m) {
        m.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/v1").arg(front.port()));
    }));
    MarketConfig market;
    market.backendBaseUrl = backend.baseUrl();
    market.managedMainModelID = QStringLiteral("app-main");
    const LLMConfiguration lane =
        *ProviderRouting::configuration(true, signedInToken(backend), market, Lane::main);
    QNetworkAccessManager network;
    OpenAICompatibleProvider provider(lane, &network);
    const SseTranscript answer =
        SseTranscript().text(QStringLiteral("partial")).pause(100).text(QStringLiteral(" and the end"));

    LogCapture log;
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "close_notify" : "no close_notify");
        front.closeNotify = notify;
        upstream.replyStream(notify ? SseTranscript(answer).done() : answer,
                             ScriptedResponse::Framing::closeDelimited);
        const Outcome outcome =
            runTask(collect(provider.streamChat(kHello, 256, 0.2, LLMResponseFormat::text()), -1));
        ASSERT_FALSE(outcome.ofKind(LLMStreamEvent::Kind::token).isEmpty());
        EXPECT_EQ(outcome.ofKind(LLMStreamEvent::Kind::token).first().event.text, QStringLiteral("partial"));
        EXPECT_EQ(outcome.finished(), notify);
        EXPECT_EQ(bool(outcome.error), !notify) << describeException(outcome.error).toStdString();
    }
    EXPECT_EQ(upstream.http().requestCount(), 2);
    EXPECT_EQ(log.count(QStringLiteral("rurez: stream cut")), 1);
    QSslConfiguration::setDefaultConfiguration(trusted);
}

// A model service over HTTPS on a thread of its own (OpenSSL, blocking) that answers one request
// with an answer framed by the close, and ends it as it is told.
class CloseFramedTlsService {
public:
    enum class Ending { closeNotifyThenWait, closeNotifyThenClose, closeWithoutCloseNotify, reset };

    CloseFramedTlsService(const QString& certificate, const QString& key, Ending ending, QByteArray answer)
        : m_listener(listenOnLoopback(4, m_port)) {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(m_context, certificate.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        m_thread = std::thread([this, ending, answer] { serve(ending, answer); });
    }
    ~CloseFramedTlsService() {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_context);
    }
    CloseFramedTlsService(const CloseFramedTlsService&) = delete;
    CloseFramedTlsService& operator=(const CloseFramedTlsService&) = delete;

    quint16 port() const { return m_port; }
    // After its close_notify and wait: whether the server closed the connection (0: not yet).
    int closedAfterWait() const { return m_closedAfterWait; }

private:
    void serve(Ending ending, const QByteArray& answer) {
        int fd = -1;
        while (fd < 0 && !m_stopping) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0)
                fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        // Nothing blocks for long: a server that never answers leaves the wait after this.
        const timeval bound{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        QByteArray request;
        char buffer[16 * 1024];
        const auto requestWhole = [&] {
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            const qsizetype at = request.toLower().indexOf("\r\ncontent-length: ");
            return headEnd >= 0 && at >= 0 &&
                   request.size() >=
                       headEnd + 4 +
                           request.mid(at + 18, request.indexOf('\r', at + 2) - at - 18).toLongLong();
        };
        if (SSL_accept(ssl) == 1) {
            while (!requestWhole()) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            const QByteArray whole = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" + answer;
            SSL_write(ssl, whole.constData(), int(whole.size()));
            // The answer is in the server before it ends: a reset would otherwise discard it unread.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            switch (ending) {
            case Ending::closeNotifyThenWait:
                // As Python's ssl unwrap() does: close_notify, then the server's own, or its close.
                SSL_shutdown(ssl);
                errno = 0;
                m_closedAfterWait = SSL_read(ssl, buffer, sizeof buffer) <= 0 && errno != EAGAIN ? 1 : 0;
                break;
            case Ending::closeNotifyThenClose:
                SSL_shutdown(ssl);
                break;
            case Ending::closeWithoutCloseNotify:
                break;
            case Ending::reset: {
                const linger resetOnClose{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
                break;
            }
            }
        }
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
    }

    quint16 m_port = 0;
    int m_listener;
    SSL_CTX* m_context = nullptr;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_closedAfterWait = 0;
    std::thread m_thread;
};

// However a model service over HTTPS ends an answer framed by the close, the lane passes it on as
// soon as it ends: whole when the service closed in order with close_notify (also one that then waits
// for the server's before it closes), as a cut when it closed without close_notify or reset.
TEST(ModelLanesTlsTest, AnAnswerFramedByTheCloseEndsAsSoonAsTheServiceEndsIt) {
    using Ending = CloseFramedTlsService::Ending;
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    writeSelfSignedCertificate(certificate, key);
    const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withService = trusted;
    withService.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(withService);
    const QByteArray answer =
        "data: {\"choices\":[{\"delta\":{\"content\":\"all of it\"}}]}\n\ndata: [DONE]\n\n";
    struct Case {
        const char* what;
        Ending ending;
        bool whole;
    };
    const QList<Case> cases{
        {"close_notify, then a wait for the server's", Ending::closeNotifyThenWait, true},
        {"close_notify, then a close", Ending::closeNotifyThenClose, true},
        {"a close without close_notify", Ending::closeWithoutCloseNotify, false},
        {"a reset", Ending::reset, false},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        CloseFramedTlsService service(certificate, key, c.ending, answer);
        FakeModelServer unused;
        // Silence alone would end it only after a minute.
        BackendServer backend(withUpstream(unused, [&service](server::ModelUpstreamConfig& m) {
            m.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/v1").arg(service.port()));
            m.laneTimeoutSeconds = 60;
        }));
        const QByteArray body = R"({"messages":[{"role":"user","content":"hello"}]})";
        PlainClient client(backend.server().port());
        QElapsedTimer clock;
        clock.start();
        client.sendAll("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tarvo-Lane: main\r\n"
                       "Authorization: Bearer " +
                       signedInToken(backend).toUtf8() +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body);
        bool open = true;
        const bool ended = QTest::qWaitFor(
            [&] {
                open = client.receive();
                return !open || client.received.endsWith("\r\n0\r\n\r\n");
            },
            30000);
        std::cout << "[ figures  ] " << c.what << ": the app's answer ended after " << clock.elapsed()
                  << " ms\n";
        EXPECT_TRUE(ended) << "the answer was still open after " << clock.elapsed() << " ms";
        EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200")) << client.received.toStdString();
        EXPECT_TRUE(client.received.contains("all of it"));
        // A whole answer ends with its last chunk and leaves the connection open; a cut is a reset.
        EXPECT_EQ(client.received.endsWith("\r\n0\r\n\r\n"), c.whole);
        EXPECT_EQ(open, c.whole);
        EXPECT_EQ(log.count(QStringLiteral("rurez: stream cut")), c.whole ? 0 : 1);
        if (c.ending == Ending::closeNotifyThenWait)
            EXPECT_TRUE(QTest::qWaitFor([&] { return service.closedAfterWait() == 1; }, 10000));
    }
    QSslConfiguration::setDefaultConfiguration(trusted);
}

TEST(ModelLanesUnreachableTest, AServiceThatCannotBeReachedIsA502) {
    // A port nothing listens on any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    FakeModelServer unused;
    BackendServer backend(withUpstream(unused, [port](server::ModelUpstreamConfig& m) {
        m.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    }));
    TestBrowser browser;
    const TestBrowser::Page page = browser.send(
        "POST", backend.url(QStringLiteral("/chat/completions")), "{}",
        {{"Authorization", "Bearer " + signedInToken(backend).toUtf8()}, {"X-Tarvo-Lane", "main"}});
    EXPECT_EQ(page.status, 502);
    EXPECT_EQ(page.reason(), QStringLiteral("The model service could not be reached"));
}

TEST_F(ModelLanesTest, CancellingInTheAppEndsTheServicesRequest) {
    // While the reply streams…
    upstream.replyStream(
        SseTranscript().text(QStringLiteral("first")).pause(10000).text(QStringLiteral("late")).done());
    const Outcome outcome = runTask(collect(start(managed(Lane::main, token)), 1));
    EXPECT_EQ(outcome.ofKind(LLMStreamEvent::Kind::token).size(), 1);
    EXPECT_TRUE(upstream.http().waitForClientAborts(1));

    // …and before the service has answered at all.
    upstream.reply(ScriptedResponse::silent());
    EventStream<LLMStreamEvent> waiting = start(managed(Lane::librarian, token));
    ASSERT_TRUE(upstream.http().waitForRequests(2));
    waiting.cancel();
    EXPECT_TRUE(upstream.http().waitForClientAborts(2));
    // The account is charged the request it made, with whatever usage came.
    EXPECT_EQ(usageOf(backend, accountOf(backend, token), QStringLiteral("main")).value(0), 1);
}

TEST_F(ModelLanesTest, AServerThatStopsEndsTheRequestsItWasServing) {
    // A stream in the middle of its reply, and a notes request waiting for its answer.
    upstream.replyStream(
        SseTranscript().text(QStringLiteral("first")).pause(10000).text(QStringLiteral("late")).done());
    upstream.reply(ScriptedResponse::silent());
    EventStream<LLMStreamEvent> streaming = start(managed(Lane::main, token));
    ASSERT_TRUE(runTask(streaming.next()));
    QNetworkRequest notes(backend.url(QStringLiteral("/notes/completions")));
    notes.setRawHeader("Content-Type", "application/json");
    notes.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    notes.setRawHeader("X-Tarvo-TZ-Offset", "0");
    QNetworkReply* waiting =
        network.post(notes, R"({"kind": "merge", "audioMinutes": 0, "systemPrompt": "", "responseSchema": {},
                   "parts": [{"type": "text", "text": "notes"}]})");
    ASSERT_TRUE(upstream.http().waitForRequests(2));

    backend.stop();
    EXPECT_TRUE(upstream.http().waitForClientAborts(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting->isFinished(); }, 5000));
    EXPECT_NE(waiting->error(), QNetworkReply::NoError);
    delete waiting;
    const Outcome rest = runTask(collect(streaming, -1));
    EXPECT_FALSE(rest.finished());
}

TEST(ModelUpstreamConfigTest, TheSettingsFileNamesTheServiceAndItsLimits) {
    const server::ServerConfig config = server::ServerConfig::fromJson(decodeJsonDocument(
        R"({"models": {"baseUrl": "https://models.example/v1", "main": "m", "vision": "v", "notes": "n",
            "requestsPerMinute": 10, "weeklyAudioMinutes": 90}})"));
    EXPECT_EQ(config.models.baseUrl, QUrl(QStringLiteral("https://models.example/v1")));
    EXPECT_TRUE(config.models.servesLane(QStringLiteral("main")));
    EXPECT_FALSE(config.models.servesLane(QStringLiteral("librarian")));
    EXPECT_EQ(config.models.requestsPerMinute, 10);
    EXPECT_EQ(config.models.weeklyAudioMinutes, 90);

    // The key travels to the service: never in the clear beyond this computer, and never from the file.
    for (const char* refused :
         {R"({"models": {"baseUrl": "http://models.example/v1"}})",
          R"({"models": {"apiKey": "sk-in-a-file"}})", R"({"models": {"weeklyAudioMinutes": -1}})"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(server::ServerConfig::fromJson(decodeJsonDocument(refused)), DecodeError);
    }
    server::ServerConfig withKey = config;
    withKey.applyEnvironment({{QStringLiteral("WOBBLEFEN_SERVER_MODELS_API_KEY"), QStringLiteral("sk-env")}});
    EXPECT_EQ(withKey.models.apiKey, QStringLiteral("sk-env"));
}

} // namespace
