#pragma once

#include "core/Clock.h"
#include "integrations/ClassroomCourse.h"
#include "integrations/ClassroomCourseWork.h"
#include "integrations/SchoolStateStore.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen {

class ReferenceMemoryStore;

// The Google Classroom integration: the Classroom API read with the user's access token, the same
// data through the backend's Classroom proxy with the account session token, the sync of courses
// and deadlines into reference memory, and its state in classroom.json. GUI-thread object; tokens
// are passed in per call and never kept or logged.
//
// A sync suspends at each request; meanwhile other calls run, and the sync ends by setting its own
// fields on the state as it then stands. Requests fail with ClassroomError, or NetworkError for a
// transport failure.
class GoogleClassroomService final : public QObject {
    Q_OBJECT
public:
    static constexpr char kFileName[] = "classroom.json";
    // The root of the Classroom REST API, version 1.
    static const QString classroomBaseURL;
    // A list that pages on past this many pages is taken for a broken server.
    static constexpr int kMaxPages = 100;

    // With a directory the state is read from classroom.json there (missing or undecodable: fresh)
    // and written back after each change; without one it lives in memory only. `apiBaseURL`
    // replaces classroomBaseURL in tests. `reference` stores given to a sync must outlive the
    // service.
    GoogleClassroomService(std::optional<QString> directory, QNetworkAccessManager* network,
                           std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
                           QString apiBaseURL = classroomBaseURL, QObject* parent = nullptr);

    const ClassroomSyncState& state() const { return m_state.state(); }

    // Every active course, every page in order; any failure drops the pages already read.
    QCoro::Task<QList<ClassroomCourse>> fetchCourses(QString accessToken);
    // Every published coursework of a course, every page in order.
    QCoro::Task<QList<ClassroomCourseWork>> fetchCourseWork(QString accessToken, QString courseId);

    // The active courses, then the coursework of each, into reference memory: one batch for the
    // course items and one per course. `zone` places due dates that come without a time. Stamps
    // the state "ok" or "failed" (then rethrows) and writes classroom.json.
    QCoro::Task<ClassroomSyncState> sync(QString accessToken, ReferenceMemoryStore* reference,
                                         QTimeZone zone);
    // The same through the backend's proxy: one request for the courses and one per active course,
    // unpaged. A backend URL that is not https (plain http for a loopback host only) fails with
    // "bad backend URL: " and leaves the state untouched.
    QCoro::Task<ClassroomSyncState> syncViaBackend(QString sessionToken, QString backendBaseUrl,
                                                   ReferenceMemoryStore* reference, QTimeZone zone);

    void markReminded(const QString& key) { m_state.markReminded(key); }
    void unmarkReminded(const QString& key) { m_state.unmarkReminded(key); }
    bool syncDue(const QDateTime& now, int intervalMinutes) const {
        return m_state.syncDue(now, intervalMinutes);
    }

private:
    enum class Road { api, backend };

    // One GET of the Classroom API: the body of a 2xx answer.
    QCoro::Task<QByteArray> get(QString path, QString accessToken);
    // One GET of the backend's proxy: `path` appended to the base's path with one slash between.
    QCoro::Task<QByteArray> backendGet(QUrl base, QString path, QString sessionToken);
    QCoro::Task<QList<ClassroomCourse>> backendCourses(QUrl base, QString sessionToken);
    QCoro::Task<QList<ClassroomCourseWork>> backendCourseWork(QUrl base, QString sessionToken,
                                                              QString courseId);
    QCoro::Task<ClassroomSyncState> runSync(Road road, QString token, QUrl backend,
                                            ReferenceMemoryStore* reference, QTimeZone zone);

    SchoolStateStore m_state;
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<const Clock> m_clock;
    QString m_apiBaseURL;
};

} // namespace wobblefen
