#include "integrations/GoogleClassroomService.h"

#include "SchoolTestSupport.h"
#include "integrations/ClassroomError.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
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

namespace {

const QByteArray kCourses = "/v1/courses?pageSize=100&courseStates=ACTIVE";
const QTimeZone kSeoul("Asia/Seoul");

QByteArray courseWorkPath(const QByteArray& encodedID) {
    return "/v1/courses/" + encodedID +
           "/courseWork?pageSize=100&courseWorkStates=PUBLISHED&orderBy=dueDate%20asc";
}

ScriptedResponse page(const QJsonArray& courses, const QString& token = QString()) {
    QJsonObject body{{"courses", courses}};
    if (!token.isEmpty())
        body.insert(QStringLiteral("nextPageToken"), token);
    return ScriptedResponse::withJson(200, body);
}

QJsonObject course(const QString& id, const QString& name = QString()) {
    QJsonObject c{{"id", id}, {"courseState", "ACTIVE"}};
    if (!name.isEmpty())
        c.insert(QStringLiteral("name"), name);
    return c;
}

ScriptedResponse fixture(const char* name) {
    return ScriptedResponse::withBody(200, schoolFixture(name), "application/json; charset=UTF-8");
}

class ClassroomServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<GoogleClassroomService> makeService(std::optional<QString> directory = std::nullopt) {
        return std::make_unique<GoogleClassroomService>(directory, &network, clock,
                                                        server.url(QStringLiteral("/v1")).toString());
    }
    QList<QByteArray> paths() const {
        QList<QByteArray> out;
        for (const RecordedRequest& r : server.requests())
            out << r.path;
        return out;
    }

    QNetworkAccessManager network;
    LoopbackHttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(at("2026-03-05T10:00:00Z"));
    test::TempDataDir dir;
};

} // namespace

TEST_F(ClassroomServiceTest, CoursePagesArriveInOrderWithTokensEncodedWhole) {
    auto service = makeService();
    const QString awkward = QStringLiteral("a&b=c+d/e f%g");
    server.enqueue(page({course("1"), course("2")}, QStringLiteral("CioKKBIm+/Q=")));
    server.enqueue(page({course("3")}, awkward));
    server.enqueue(page({course("4")}));
    const QList<ClassroomCourse> courses = runTask(service->fetchCourses(QStringLiteral("ya29.token")));
    QStringList ids;
    for (const ClassroomCourse& c : courses)
        ids << c.id;
    EXPECT_EQ(ids, (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(paths(), (QList<QByteArray>{kCourses, kCourses + "&pageToken=CioKKBIm%2B%2FQ%3D",
                                          kCourses + "&pageToken=a%26b%3Dc%2Bd%2Fe%20f%25g"}));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), QByteArray("Bearer ya29.token"));
    EXPECT_EQ(server.requests().at(0).header("Accept"), QByteArray("application/json"));

    // A failure on the third page gives no courses at all.
    server.enqueue(page({course("1")}, QStringLiteral("p2")));
    server.enqueue(page({course("2")}, QStringLiteral("p3")));
    server.enqueue(ScriptedResponse::withBody(503, "busy"));
    EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(QStringLiteral("ya29.token"))); }),
              QStringLiteral("Classroom error 503: busy"));
}

TEST_F(ClassroomServiceTest, AListThatNeverEndsEndsAsNotUnderstood) {
    auto service = makeService();
    server.enqueue(page({course("1")}, QStringLiteral("same")));
    server.enqueue(page({course("2")}, QStringLiteral("same")));
    EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(QStringLiteral("t"))); }),
              QStringLiteral("Classroom response not understood: the server sent the same page token twice"));
    EXPECT_EQ(server.requestCount(), 2);

    int served = 0;
    server.setHandler(
        [&served](const RecordedRequest&) { return page({}, QStringLiteral("token-%1").arg(++served)); });
    const auto error = thrownAs<ClassroomError>([&] { runTask(service->fetchCourses(QStringLiteral("t"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ClassroomError::Kind::decoding);
    EXPECT_EQ(served, 100); // the 101st page is never asked for
}

TEST_F(ClassroomServiceTest, StatusesMapToClassroomErrorsPerRoad) {
    auto service = makeService();
    const QByteArray scope =
        R"({"error":{"code":403,"message":"Request had insufficient authentication scopes."}})";
    const std::pair<ScriptedResponse, QString> api[] = {
        {ScriptedResponse::withBody(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"),
         QStringLiteral("Google Classroom token rejected (401) \u2014 re-authenticate with Classroom scope")},
        {ScriptedResponse::withBody(403, scope),
         QStringLiteral("Google Classroom missing scope (403): ") + QString::fromLatin1(scope)},
        {ScriptedResponse::withBody(500, QByteArray(1000, 'x')),
         QStringLiteral("Classroom error 500: ") + QString(200, QLatin1Char('x'))},
        {ScriptedResponse::withBody(200, R"({"courses": [{"name": "No id"}]})"),
         QStringLiteral("Classroom response not understood: [0] ClassroomCourse.id: missing")},
    };
    for (const auto& [response, text] : api) {
        server.enqueue(response);
        EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(QStringLiteral("t"))); }), text);
    }
    EXPECT_EQ(thrownText([&] { runTask(service->fetchCourses(QString())); }),
              QStringLiteral("Classroom not configured: no Classroom access token"));

    // The backend's 403 is a plain HTTP error; its 401 is the same rejection.
    ReferenceMemoryStore reference(std::nullopt);
    server.enqueue(ScriptedResponse::withBody(403, scope));
    EXPECT_EQ(thrownText([&] {
                  runTask(service->syncViaBackend(QStringLiteral("s"), server.url().toString(), &reference,
                                                  kSeoul));
              }),
              QStringLiteral("Classroom error 403: ") + QString::fromLatin1(scope));
    server.enqueue(ScriptedResponse::withBody(401, "{}"));
    EXPECT_EQ(
        thrownText([&] {
            runTask(
                service->syncViaBackend(QStringLiteral("s"), server.url().toString(), &reference, kSeoul));
        }),
        QStringLiteral("Google Classroom token rejected (401) \u2014 re-authenticate with Classroom scope"));
    EXPECT_EQ(service->state().lastStatus, QStringLiteral("failed"));
}

TEST_F(ClassroomServiceTest, ADirectSyncWritesActiveCoursesAndTheirDatedCoursework) {
    ReferenceMemoryStore reference(dir.path());
    auto service = makeService(dir.path());
    server.setHandler([](const RecordedRequest& request) {
        if (request.path == kCourses)
            return page({course("318539958374", "Social Studies"),
                         QJsonObject{{"id", "9"}, {"courseState", "ARCHIVED"}}, course("a/b?c", "Odd id")});
        if (request.path == courseWorkPath("318539958374"))
            return fixture("classroom-coursework.json");
        return ScriptedResponse::withJson(200, QJsonObject{});
    });
    test::FileWriteCounter writes(dir.path(), QStringLiteral("reference.json"));
    const ClassroomSyncState state = runTask(service->sync(QStringLiteral("t"), &reference, kSeoul));

    // The id goes into the path as one encoded segment; the archived course is never asked.
    EXPECT_EQ(paths(),
              (QList<QByteArray>{kCourses, courseWorkPath("318539958374"), courseWorkPath("a%2Fb%3Fc")}));
    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(state.lastSyncAt, clock->now());
    EXPECT_EQ(state.courseCount, 2);
    EXPECT_EQ(state.deadlineCount, 4); // neither the undated nor the draft
    EXPECT_EQ(reference.items(QStringLiteral("academics.deadlines")).size(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reference.isWriting(); }, 10000));
    // At most one write per batch: the courses, then the one course with coursework (writes run in
    // the background and may merge).
    EXPECT_GE(writes.count(), 1);
    EXPECT_LE(writes.count(), 2);
    EXPECT_EQ(makeService(dir.path())->state(), state);
}

TEST_F(ClassroomServiceTest, NoActiveCourseIsASuccessWithNothingWritten) {
    ReferenceMemoryStore reference(dir.path());
    auto service = makeService();
    service->markReminded(QStringLiteral("classroom-1-2026-03-05"));
    server.enqueue(page({QJsonObject{{"id", "9"}, {"courseState", "ARCHIVED"}}}));
    const ClassroomSyncState state = runTask(service->sync(QStringLiteral("t"), &reference, kSeoul));
    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(state.courseCount, 0);
    EXPECT_EQ(state.deadlineCount, 0);
    EXPECT_EQ(state.remindedKeys.size(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(reference.items(QStringLiteral("academics.courses")).isEmpty());
    EXPECT_FALSE(dir.exists(QStringLiteral("reference.json")));
}

TEST_F(ClassroomServiceTest, TheBackendRoadReadsOnePagePerRequestUnderThePrefix) {
    ReferenceMemoryStore reference(std::nullopt);
    auto service = makeService();
    server.setHandler([](const RecordedRequest& request) {
        if (request.path == "/api/classroom/courses")
            return page({course("c/1", "Biology")}, QStringLiteral("ignored"));
        return fixture("classroom-coursework.json");
    });
    const ClassroomSyncState state = runTask(service->syncViaBackend(
        QStringLiteral("session-1"), server.url(QStringLiteral("/api/")).toString(), &reference, kSeoul));
    EXPECT_EQ(paths(),
              (QList<QByteArray>{"/api/classroom/courses", "/api/classroom/courses/c%2F1/courseWork"}));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), QByteArray("Bearer session-1"));
    EXPECT_EQ(state.courseCount, 1);
    EXPECT_EQ(state.deadlineCount, 4);

    server.setHandler({});
    EXPECT_EQ(thrownText([&] {
                  runTask(service->syncViaBackend(QString(), server.url().toString(), &reference, kSeoul));
              }),
              QStringLiteral("Classroom not configured: no session token"));
    EXPECT_EQ(service->state().lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(service->state().courseCount, 1);
}

TEST_F(ClassroomServiceTest, TheSessionTokenGoesToAnHttpsBackendOnly) {
    ReferenceMemoryStore reference(std::nullopt);
    auto service = makeService();
    for (const QString& url : {QStringLiteral("http://backend.example.com"), QStringLiteral("not a url"),
                               QStringLiteral("ftp://backend.example.com/")}) {
        EXPECT_EQ(thrownText([&] {
                      runTask(service->syncViaBackend(QStringLiteral("s"), url, &reference, kSeoul));
                  }),
                  QStringLiteral("Classroom not configured: bad backend URL: ") + url);
    }
    EXPECT_EQ(service->state(), ClassroomSyncState()); // nothing stamped, nothing written
    EXPECT_EQ(server.requestCount(), 0);
}
