#include "integrations/CanvasService.h"

#include "SchoolTestSupport.h"
#include "integrations/CanvasError.h"
#include "llm/NetworkError.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::LoopbackHttpServer;
using wobblefen::test::RecordedRequest;
using wobblefen::test::runTask;
using wobblefen::test::schoolFixture;
using wobblefen::test::ScriptedResponse;
using wobblefen::test::thrownAs;
using wobblefen::test::thrownText;
using wobblefen::test::titlesOf;

namespace {

const QByteArray kCoursesPath = "/api/v1/courses?per_page=100&include[]=term&include[]=total_scores";

QByteArray assignmentsPath(const char* courseID) {
    return QByteArray("/api/v1/courses/") + courseID +
           "/assignments?per_page=100&include[]=submission&order_by=due_at";
}

QByteArray assignmentsJson(int count, qint64 firstID = 1000) {
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"id", firstID + i},
                                {"name", QStringLiteral("Problem set %1").arg(i + 1)},
                                {"due_at", QStringLiteral("2026-04-01T12:00:00Z")}});
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

ScriptedResponse json(int status, QByteArray body) {
    return ScriptedResponse::withBody(status, std::move(body), "application/json; charset=utf-8");
}

class CanvasServiceTest : public ::testing::Test {
protected:
    QString base() const { return server.url().toString(); }
    std::unique_ptr<CanvasService> makeService(std::optional<QString> directory = std::nullopt) {
        return std::make_unique<CanvasService>(directory, &network, clock);
    }
    // Courses from the fixture; assignments of the two Spring courses; anything else is a 404.
    void serveSchool(std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> override = {}) {
        server.setHandler([override](const RecordedRequest& request) {
            if (override) {
                if (std::optional<ScriptedResponse> response = override(request))
                    return *response;
            }
            if (request.path == kCoursesPath)
                return json(200, schoolFixture("canvas-courses.json"));
            if (request.path == assignmentsPath("20960000000210310"))
                return json(200, schoolFixture("canvas-assignments.json"));
            if (request.path == assignmentsPath("4623"))
                return json(200, assignmentsJson(2, 5000));
            return ScriptedResponse::withBody(404, "no such page");
        });
    }
    QStringList paths() const {
        QStringList out;
        for (const RecordedRequest& r : server.requests())
            out << QString::fromUtf8(r.path);
        return out;
    }

    QNetworkAccessManager network;
    LoopbackHttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(at("2026-03-05T10:00:00Z"));
    test::TempDataDir dir;
    test::LogCapture log;
};

} // namespace

TEST_F(CanvasServiceTest, RequestsAreExactAndCarryTheTokenInTheirHeaderOnly) {
    auto service = makeService();
    server.enqueue(json(200, "[]"));
    server.enqueue(json(200, "[]"));
    runTask(service->fetchCourses(base() + QStringLiteral("/"), QStringLiteral("tok-123")));
    runTask(service->fetchAssignments(base(), QStringLiteral("tok-123"), Q_INT64_C(20960000000210310)));
    ASSERT_EQ(server.requestCount(), 2);
    const RecordedRequest courses = server.requests().at(0);
    EXPECT_EQ(courses.method, "GET");
    EXPECT_EQ(courses.path, kCoursesPath); // one trailing slash of the base dropped
    EXPECT_EQ(courses.header("Authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(courses.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(server.requests().at(1).path, assignmentsPath("20960000000210310"));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("tok-123")));
}

TEST_F(CanvasServiceTest, NoTokenOrAnUnsafeBaseSendsNothing) {
    auto service = makeService();
    const std::pair<std::pair<QString, QString>, QString> cases[] = {
        {{base(), QString()}, QStringLiteral("Canvas not configured: no API token")},
        {{QStringLiteral("http://canvas.example.edu"), QStringLiteral("tok")},
         QStringLiteral("Canvas not configured: bad base URL: http://canvas.example.edu")},
        {{QStringLiteral("canvas.example.edu/"), QStringLiteral("tok")},
         QStringLiteral("Canvas not configured: bad base URL: canvas.example.edu/")},
        {{QStringLiteral("https://"), QStringLiteral("tok")},
         QStringLiteral("Canvas not configured: bad base URL: https://")},
    };
    for (const auto& [arguments, text] : cases) {
        const auto error =
            thrownAs<CanvasError>([&] { runTask(service->fetchCourses(arguments.first, arguments.second)); });
        ASSERT_TRUE(error) << arguments.first.toStdString();
        EXPECT_EQ(error->kind(), CanvasError::Kind::notConfigured);
        EXPECT_EQ(error->description(), text);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CanvasServiceTest, StatusesAndBodiesMapToCanvasErrors) {
    auto service = makeService();
    const QByteArray long300(300, 'e');
    const std::pair<ScriptedResponse, QString> cases[] = {
        {json(401, R"(while(1);{"errors":[{"message":"Invalid access token."}]})"),
         QStringLiteral("Canvas token rejected (401) \u2014 generate a fresh token")},
        {ScriptedResponse::withBody(500, long300),
         QStringLiteral("Canvas error 500: ") + QString::fromLatin1(long300.left(200))},
        {json(403, R"({"status":"unauthorized"})"),
         QStringLiteral(R"(Canvas error 403: {"status":"unauthorized"})")},
        {ScriptedResponse::withBody(502, QByteArray("\xff\xfe\x00 gateway", 11)),
         QStringLiteral("Canvas error 502: ")},
        {json(200, R"([{"id": 1}, {"id": "2"}])"),
         QStringLiteral(
             "Canvas response not understood: [1] CanvasCourse.id: expected a number, found a string")},
        {json(200, R"({"id": 1})"),
         QStringLiteral("Canvas response not understood: expected an array of courses")},
    };
    for (const auto& [response, text] : cases) {
        server.enqueue(response);
        EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(base(), QStringLiteral("tok"))); }), text);
    }
}

TEST_F(CanvasServiceTest, OnlyTheFirstPageOfAHundredIsRead) {
    auto service = makeService();
    // Canvas pages with Link headers; the client reads the first page only.
    ScriptedResponse page = json(200, assignmentsJson(100));
    page.header(
        "Link",
        "<" + server.url(QStringLiteral("/api/v1/courses/7/assignments?page=2&per_page=100")).toEncoded() +
            ">; rel=\"next\"");
    server.enqueue(page);
    const QList<CanvasAssignment> assignments =
        runTask(service->fetchAssignments(base(), QStringLiteral("tok"), 7));
    EXPECT_EQ(assignments.size(), 100);
    EXPECT_EQ(assignments.last().id, 1099);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(CanvasServiceTest, RedirectsAreFollowedWithinTheOriginOnly) {
    auto service = makeService();
    LoopbackHttpServer elsewhere;
    ScriptedResponse moved = ScriptedResponse::withBody(301, "moved");
    moved.header("Location", "/api/v1/moved/courses");
    server.enqueue(moved);
    server.enqueue(json(200, R"([{"id": 5, "course_code": "M-1"}])"));
    EXPECT_EQ(runTask(service->fetchCourses(base(), QStringLiteral("tok"))).size(), 1);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().at(1).path, "/api/v1/moved/courses");
    EXPECT_EQ(server.requests().at(1).header("Authorization"), QByteArray("Bearer tok"));

    // Another port is another origin: the token does not follow.
    ScriptedResponse away = ScriptedResponse::withBody(302, "found");
    away.header("Location", elsewhere.url(QStringLiteral("/collect")).toEncoded());
    server.enqueue(away);
    EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(base(), QStringLiteral("tok"))); }),
              QStringLiteral("Canvas error 302: found"));
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // A redirect that never ends stops after ten hops.
    const int before = server.requestCount();
    server.setHandler([](const RecordedRequest&) {
        ScriptedResponse again = ScriptedResponse::withBody(307, "again");
        again.header("Location", "/api/v1/courses");
        return again;
    });
    EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(base(), QStringLiteral("tok"))); }),
              QStringLiteral("Canvas error 307: again"));
    EXPECT_EQ(server.requestCount() - before, 11);
}

TEST_F(CanvasServiceTest, ABodyOver32MiBIsNotUnderstood) {
    auto service = makeService();
    QByteArray huge(32 * 1024 * 1024 + 1, ' ');
    huge[0] = '[';
    server.enqueue(json(200, huge));
    const auto error =
        thrownAs<CanvasError>([&] { runTask(service->fetchCourses(base(), QStringLiteral("tok"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CanvasError::Kind::decoding);
}

TEST_F(CanvasServiceTest, ATransportFailureStaysANetworkError) {
    auto service = makeService();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const auto error =
        thrownAs<NetworkError>([&] { runTask(service->fetchCourses(url, QStringLiteral("tok"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
}

TEST_F(CanvasServiceTest, ASyncStoresCoursesAndTheCurrentTermsDeadlines) {
    ReferenceMemoryStore reference(dir.path());
    auto service = makeService(dir.path());
    serveSchool();
    test::FileWriteCounter writes(dir.path(), QStringLiteral("reference.json"));
    const CanvasSyncState state = runTask(service->sync(base(), QStringLiteral("tok"), &reference));

    // The Fall course and the course without a term are not asked for assignments.
    EXPECT_EQ(paths(), (QStringList{QString::fromUtf8(kCoursesPath),
                                    QString::fromUtf8(assignmentsPath("20960000000210310")),
                                    QString::fromUtf8(assignmentsPath("4623"))}));
    EXPECT_EQ(titlesOf(reference.items(QStringLiteral("academics.courses"))).size(), 4);
    EXPECT_EQ(reference.items(QStringLiteral("academics.deadlines")).size(), 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reference.isWriting(); }, 10000));
    // At most one write per batch: the courses, then each course (writes run in the background and
    // may merge).
    EXPECT_GE(writes.count(), 1);
    EXPECT_LE(writes.count(), 3);

    EXPECT_EQ(state.lastSyncAt, clock->now());
    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
    EXPECT_FALSE(state.lastError);
    EXPECT_EQ(state.courseCount, 4);
    EXPECT_EQ(state.deadlineCount, 6);
    EXPECT_EQ(service->state(), state);
    EXPECT_EQ(makeService(dir.path())->state(), state); // canvas.json holds it

    // A second sync updates the same items in place.
    const QUuid firstID = reference.items(QStringLiteral("academics.courses")).first().id;
    clock->advance(3600);
    runTask(service->sync(base(), QStringLiteral("tok"), &reference));
    EXPECT_EQ(reference.items(QStringLiteral("academics.courses")).size(), 4);
    EXPECT_EQ(reference.items(QStringLiteral("academics.deadlines")).size(), 6);
    EXPECT_EQ(reference.items(QStringLiteral("academics.courses")).first().id, firstID);
}

TEST_F(CanvasServiceTest, AFailedSyncIsStampedAndKeepsWhatWasStoredBeforeIt) {
    ReferenceMemoryStore reference(dir.path());
    auto service = makeService(dir.path());
    serveSchool();
    const CanvasSyncState good = runTask(service->sync(base(), QStringLiteral("tok"), &reference));
    const QDateTime firstSync = clock->now();

    // Assignments of the second chosen course fail: the first course's batch stays stored.
    clock->advance(7200);
    serveSchool([](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
        if (request.path == assignmentsPath("4623"))
            return ScriptedResponse::withBody(500, "boom");
        return std::nullopt;
    });
    EXPECT_EQ(thrownText([&] { runTask(service->sync(base(), QStringLiteral("tok"), &reference)); }),
              QStringLiteral("Canvas error 500: boom"));
    const CanvasSyncState failed = service->state();
    EXPECT_EQ(failed.lastSyncAt, clock->now());
    EXPECT_EQ(failed.lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(failed.lastError, QStringLiteral("Canvas error 500: boom"));
    EXPECT_EQ(failed.courseCount, good.courseCount);
    EXPECT_EQ(failed.deadlineCount, good.deadlineCount);
    int refreshed = 0;
    for (const ReferenceItem& item : reference.items(QStringLiteral("academics.deadlines")))
        refreshed += item.updatedAt == clock->now() ? 1 : 0;
    EXPECT_EQ(refreshed, 4); // ENG-201's, not CHEM-310's
    EXPECT_NE(firstSync, clock->now());
    EXPECT_EQ(makeService(dir.path())->state(), failed);

    // A failure of the course list stores nothing new.
    clock->advance(7200);
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse::withBody(401, "no"); });
    EXPECT_EQ(thrownText([&] { runTask(service->sync(base(), QStringLiteral("tok"), &reference)); }),
              QStringLiteral("Canvas token rejected (401) \u2014 generate a fresh token"));
    for (const ReferenceItem& item : reference.items(QStringLiteral("academics.courses")))
        EXPECT_NE(item.updatedAt, clock->now());
    EXPECT_EQ(service->state().lastSyncAt, clock->now());
}

TEST_F(CanvasServiceTest, RemindedKeysSurviveTheSyncAndAreCutBackAfterASuccess) {
    ReferenceMemoryStore reference(std::nullopt);
    auto service = makeService(dir.path());
    for (int i = 0; i < 200; ++i)
        service->markReminded(
            QStringLiteral("canvas-%1-2026-02-%2").arg(i).arg(1 + i % 28, 2, 10, QLatin1Char('0')));

    // 200 keys stay as they are.
    server.setHandler([](const RecordedRequest&) { return json(200, "[]"); });
    runTask(service->sync(base(), QStringLiteral("tok"), &reference));
    EXPECT_EQ(service->state().remindedKeys.size(), 200);

    // A key marked while the sync waits for Canvas is kept, and as the newest it survives the cut.
    ScriptedResponse slow = json(200, "[]");
    slow.headerDelayMs = 100;
    server.setHandler([slow](const RecordedRequest&) { return slow; });
    QCoro::Task<CanvasSyncState> running = service->sync(base(), QStringLiteral("tok"), &reference);
    ASSERT_TRUE(server.waitForRequests(2));
    service->markReminded(QStringLiteral("canvas-812-2026-03-05"));
    const CanvasSyncState state = runTask(std::move(running));
    EXPECT_EQ(state.remindedKeys.size(), 100);
    EXPECT_TRUE(state.remindedKeys.contains(QStringLiteral("canvas-812-2026-03-05")));

    // A failed sync never cuts.
    for (int i = 0; i < 101; ++i)
        service->markReminded(QStringLiteral("canvas-x%1-2026-03-04").arg(i));
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse::withBody(500, "down"); });
    EXPECT_FALSE(
        thrownText([&] { runTask(service->sync(base(), QStringLiteral("tok"), &reference)); }).isEmpty());
    EXPECT_EQ(service->state().remindedKeys.size(), 201);

    service->unmarkReminded(QStringLiteral("canvas-812-2026-03-05"));
    EXPECT_EQ(makeService(dir.path())->state().remindedKeys.size(), 200);
}

TEST_F(CanvasServiceTest, AServiceClosedDuringASyncEndsItWithoutTouchingAnything) {
    ReferenceMemoryStore reference(std::nullopt);
    auto service = makeService(dir.path());
    ScriptedResponse slow = json(200, schoolFixture("canvas-courses.json"));
    slow.headerDelayMs = 100;
    server.enqueue(slow);
    QCoro::Task<CanvasSyncState> running = service->sync(base(), QStringLiteral("tok"), &reference);
    ASSERT_TRUE(server.waitForRequests(1));
    service.reset();
    const auto error = thrownAs<NetworkError>([&] { runTask(std::move(running)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(reference.items(QStringLiteral("academics.courses")).isEmpty());
    EXPECT_FALSE(dir.exists(QStringLiteral("canvas.json")));
}

TEST_F(CanvasServiceTest, AStateFileIsReadKeyByKeyAndABadOneSetAside) {
    dir.write(QStringLiteral("canvas.json"), R"({"lastStatus": "failed"})");
    EXPECT_EQ(makeService(dir.path())->state().lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(makeService(dir.path())->state().courseCount, 0);

    dir.write(QStringLiteral("canvas.json"), R"({"lastStatus": "ok", "courseCount": "many"})");
    EXPECT_EQ(makeService(dir.path())->state(), CanvasSyncState());
    EXPECT_FALSE(dir.exists(QStringLiteral("canvas.json")));
    EXPECT_EQ(dir.entries().filter(QStringLiteral("canvas.json.corrupt")).size(), 1);
}
