// What a Canvas sync costs the app: 10 courses of 100 assignments each into a reference memory
// that already holds 2,000 items. Reports per sync the wall time, the writes of reference.json and
// the longest the GUI thread went without running its event loop. The Canvas stand-in serves from
// a thread of its own, so its work is not counted against the GUI thread. "synced" is when the sync
// returns, "written" when reference memory's background writes have ended.
// Run by hand: school_sync_bench [syncs] (5 by default).
#include "integrations/CanvasService.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/FileWriteCounter.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace wobblefen;
using wobblefen::test::LoopbackHttpServer;
using wobblefen::test::RecordedRequest;
using wobblefen::test::ScriptedResponse;

namespace {

constexpr int kCourses = 10;
constexpr int kAssignments = 100;
constexpr int kStoredItems = 2000;

QByteArray coursesBody() {
    QJsonArray courses;
    for (int c = 0; c < kCourses; ++c)
        courses.append(QJsonObject{
            {"id", qint64(20960000000210000) + c},
            {"name", QStringLiteral("Course %1").arg(c)},
            {"course_code", QStringLiteral("C-%1").arg(c)},
            {"workflow_state", "available"},
            {"term", QJsonObject{{"id", 7}, {"name", "Spring 2026"}, {"end_at", "2026-05-29T23:59:59Z"}}},
            {"enrollments", QJsonArray{QJsonObject{{"computed_current_score", 88.5}}}}});
    return QJsonDocument(courses).toJson(QJsonDocument::Compact);
}

// Canvas sends assignment descriptions as HTML; a couple of kilobytes each is common.
QByteArray assignmentsBody(int course) {
    const QString description =
        QStringLiteral("<p>Read the chapter and answer the questions.</p>").repeated(40);
    QJsonArray assignments;
    for (int a = 0; a < kAssignments; ++a)
        assignments.append(QJsonObject{
            {"id", qint64(20960000000850000) + course * 1000 + a},
            {"name", QStringLiteral("Problem set %1").arg(a + 1)},
            {"description", description},
            {"due_at", QStringLiteral("2026-04-%1T23:59:59Z").arg(1 + a % 28, 2, 10, QLatin1Char('0'))},
            {"points_possible", 10.0},
            {"html_url",
             QStringLiteral("https://canvas.example.edu/courses/%1/assignments/%2").arg(course).arg(a)},
            {"submission", QJsonObject{{"workflow_state", "unsubmitted"}, {"score", QJsonValue::Null}}}});
    return QJsonDocument(assignments).toJson(QJsonDocument::Compact);
}

ReferenceItem storedItem(int i) {
    const QDateTime when = QDateTime::currentDateTimeUtc();
    return ReferenceItem{QUuid::createUuid(),
                         i % 2 ? QStringLiteral("calendar.events") : QStringLiteral("academics.deadlines"),
                         QStringLiteral("Stored item %1").arg(i),
                         QStringLiteral("A summary of a stored item, a sentence or so long."),
                         {{QStringLiteral("source"), JSONValue(QStringLiteral("bench"))}},
                         QStringLiteral("bench"),
                         when,
                         when};
}

// Measures the longest gap between two turns of the GUI thread's event loop.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, m_sinceTick.nsecsElapsed() / 1e6);
            m_sinceTick.restart();
        });
    }
    void start() {
        m_longestMs = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return m_longestMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_longestMs = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int syncs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    const QByteArray courses = coursesBody();
    QList<QByteArray> assignments;
    for (int c = 0; c < kCourses; ++c)
        assignments << assignmentsBody(c);

    QThread serverThread;
    serverThread.start();
    std::unique_ptr<LoopbackHttpServer> server;
    QObject context;
    context.moveToThread(&serverThread);
    QMetaObject::invokeMethod(
        &context,
        [&] {
            server = std::make_unique<LoopbackHttpServer>();
            server->setHandler([courses, assignments](const RecordedRequest& request) {
                if (request.path.startsWith("/api/v1/courses?"))
                    return ScriptedResponse::withBody(200, courses, "application/json");
                for (int c = 0; c < kCourses; ++c) {
                    const QByteArray prefix =
                        "/api/v1/courses/" + QByteArray::number(qint64(20960000000210000) + c) + "/";
                    if (request.path.startsWith(prefix))
                        return ScriptedResponse::withBody(200, assignments.at(c), "application/json");
                }
                return ScriptedResponse::withBody(404, "");
            });
        },
        Qt::BlockingQueuedConnection);
    const QString base = server->url().toString();

    QNetworkAccessManager network;
    CanvasService service(std::nullopt, &network);
    std::printf("Canvas sync: %d courses x %d assignments into %d stored reference items\n", kCourses,
                kAssignments, kStoredItems);
    // First with reference.json written as the app does, then with reference memory kept in memory
    // only, which leaves what the sync itself costs the GUI thread.
    for (const bool withFile : {true, false}) {
        QTemporaryDir dir;
        ReferenceMemoryStore reference(withFile ? std::optional<QString>(dir.path()) : std::nullopt);
        QList<ReferenceItem> stored;
        for (int i = 0; i < kStoredItems; ++i)
            stored << storedItem(i);
        reference.upsertItems(stored);

        std::printf("\n%s\n", withFile ? "reference.json written" : "reference memory without a file");
        std::printf("%6s %10s %11s %8s %14s %8s\n", "sync", "synced ms", "written ms", "writes",
                    "longest stall", "items");
        for (int run = 1; run <= syncs; ++run) {
            test::FileWriteCounter writes(dir.path(), QStringLiteral("reference.json"));
            StallMeter stalls;
            QElapsedTimer wall;
            stalls.start();
            wall.start();
            const CanvasSyncState state =
                test::runTask(service.sync(base, QStringLiteral("bench-token"), &reference));
            const double wallMs = wall.nsecsElapsed() / 1e6;
            // reference.json is written in the background: wait for the last write, still measuring.
            QTest::qWaitFor([&] { return !reference.isWriting(); }, 60000);
            const double writtenMs = wall.nsecsElapsed() / 1e6;
            const double stallMs = stalls.stop();
            std::printf("%6d %10.1f %11.1f %8d %11.1f ms %8lld\n", run, wallMs, writtenMs, writes.count(),
                        stallMs, static_cast<long long>(reference.allItems().size()));
            if (state.lastStatus != QLatin1String("ok") || state.deadlineCount != kCourses * kAssignments) {
                std::printf("unexpected sync result: %s\n", qPrintable(state.lastStatus));
                return 1;
            }
        }
    }

    QMetaObject::invokeMethod(
        &context, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
