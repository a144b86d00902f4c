#pragma once

#include "LanesFixture.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen::test {

// A coordinator whose Canvas, Google Classroom and backend proxy are loopback servers, whose
// calendar store is a fake (unless a test passes none), and whose check-ins compose on the fake
// model server. Each server answers one Biology course with one assignment by default.
class IntegrationsTest : public LanesTest {
protected:
    static constexpr char kCanvasAssignmentDue[] = "2026-03-06T12:00:00Z";

    IntegrationsTest() {
        clock->set(at("2026-03-05T20:00:00Z"));
        clock->setTimeZone(QTimeZone::utc());
        // The backend serves the Classroom proxy only: no managed model lane.
        writeMarket(backend.url().toString(), QString(), QString(), QString());
        canvas.setHandler([this](const RecordedRequest& request) { return canvasAnswer(request); });
        classroom.setHandler([this](const RecordedRequest& request) { return classroomAnswer(request); });
        backend.setHandler([this](const RecordedRequest& request) {
            if (backendFails)
                return ScriptedResponse::withBody(500, "proxy down");
            return classroomAnswer(request);
        });
    }

    std::unique_ptr<VovCoordinator> make(Environment extra = {}, bool fakeCalendar = true) {
        Environment environment = directMain();
        environment.insert(QStringLiteral("CANVAS_BASE_URL"), canvas.url().toString());
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), marketDir.file(QStringLiteral("market.json")));
        environment.insert(extra);
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        dependencies.environment = std::move(environment);
        dependencies.classroomAPIBaseURL = classroom.url(QStringLiteral("/v1")).toString();
        if (fakeCalendar)
            dependencies.calendar = calendarStore;
        auto coordinator = std::make_unique<VovCoordinator>(dir.path(), dependencies);
        coordinator->onInterventionFired = [this](const QString& text) { fired << text; };
        runTask(coordinator->wireAsyncServices());
        return coordinator;
    }

    void storeSecret(const QString& account, const QString& value) { runTask(keychain->write(account, value)); }
    void signIn() { storeSecret(KeychainHelper::sessionTokenAccount, QStringLiteral("session-1")); }
    void pasteClassroomToken() { storeSecret(KeychainHelper::classroomTokenAccount, QStringLiteral("ya29.pasted")); }

    static QByteArray bearer(const RecordedRequest& request) {
        return request.header("Authorization").value_or(QByteArray());
    }

    ScriptedResponse canvasAnswer(const RecordedRequest& request) const {
        if (request.path.startsWith("/api/v1/courses?"))
            return ScriptedResponse::withJson(200, canvasCourses);
        if (request.path.startsWith("/api/v1/courses/11/assignments?"))
            return ScriptedResponse::withJson(
                200, QJsonArray{QJsonObject{{"id", 501},
                                            {"name", "Lab report"},
                                            {"due_at", kCanvasAssignmentDue},
                                            {"submission", QJsonObject{{"workflow_state", "unsubmitted"}}}}});
        return ScriptedResponse::withBody(404, "no such page");
    }

    // The same answers on the API's paths and on the proxy's.
    static ScriptedResponse classroomAnswer(const RecordedRequest& request) {
        if (request.path.contains("/courseWork"))
            return ScriptedResponse::withJson(
                200, QJsonObject{{"courseWork", QJsonArray{QJsonObject{
                                                    {"id", "w1"},
                                                    {"courseId", "c1"},
                                                    {"title", "Titration"},
                                                    {"state", "PUBLISHED"},
                                                    {"dueDate", QJsonObject{{"year", 2026}, {"month", 4}, {"day", 1}}},
                                                    {"dueTime", QJsonObject{{"hours", 12}}}}}}});
        if (request.path.contains("/courses"))
            return ScriptedResponse::withJson(
                200, QJsonObject{{"courses", QJsonArray{QJsonObject{
                                                 {"id", "c1"}, {"name", "Chemistry"}, {"courseState", "ACTIVE"}}}}});
        return ScriptedResponse::withBody(404, "no such page");
    }

    QJsonArray canvasCourses{QJsonObject{{"id", 11}, {"name", "Biology"}, {"course_code", "BIO-101"}}};
    bool backendFails = false;
    LoopbackHttpServer canvas;
    LoopbackHttpServer classroom;
    LoopbackHttpServer backend;
    std::shared_ptr<FakeCalendarProvider> calendarStore = std::make_shared<FakeCalendarProvider>();
    QStringList fired;
};

} // namespace wobblefen::test
