#pragma once

#include "core/Clock.h"
#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "integrations/SchoolStateStore.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen {

class ReferenceMemoryStore;

// The Canvas integration: its two read-only requests, the sync of courses and deadlines into
// reference memory, and its state in canvas.json (the last sync and the reminders already given).
// GUI-thread object. Tokens are passed in per call and never kept or logged.
//
// A sync suspends at each request; meanwhile other calls run (reminder marks, even a second sync),
// and the sync ends by setting its own fields on the state as it then stands. Requests fail with
// CanvasError, or NetworkError for a transport failure.
class CanvasService final : public QObject {
    Q_OBJECT
public:
    static constexpr char kFileName[] = "canvas.json";

    // With a directory the state is read from canvas.json there (missing or undecodable: fresh) and
    // written back after each change; without one it lives in memory only. `reference` stores given
    // to sync() must outlive the service.
    CanvasService(std::optional<QString> directory, QNetworkAccessManager* network,
                  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
                  QObject* parent = nullptr);

    const CanvasSyncState& state() const { return m_state.state(); }

    // "/api/v1/courses?…" and "/api/v1/courses/<id>/assignments?…": the first page of at most 100.
    static QString coursesPath();
    static QString assignmentsPath(qint64 courseID);

    QCoro::Task<QList<CanvasCourse>> fetchCourses(QString baseURL, QString token);
    QCoro::Task<QList<CanvasAssignment>> fetchAssignments(QString baseURL, QString token, qint64 courseID);

    // Courses, then the assignments of the courses of the current term, one course after another,
    // into reference memory: one batch for the course items and one per course. Stamps the state
    // "ok" or "failed" (then rethrows) and writes canvas.json.
    QCoro::Task<CanvasSyncState> sync(QString baseURL, QString token, ReferenceMemoryStore* reference);

    void markReminded(const QString& key) { m_state.markReminded(key); }
    void unmarkReminded(const QString& key) { m_state.unmarkReminded(key); }
    bool syncDue(const QDateTime& now, int intervalMinutes) const {
        return m_state.syncDue(now, intervalMinutes);
    }

private:
    // The one authenticated GET: the body of a 2xx answer. The base URL must be https (plain http
    // for a loopback host only), since the token goes with it.
    QCoro::Task<QByteArray> get(QString baseURL, QString path, QString token);

    SchoolStateStore m_state;
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<const Clock> m_clock;
};

} // namespace wobblefen
