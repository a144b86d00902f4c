#include "integrations/CanvasService.h"

#include "integrations/BearerGet.h"
#include "integrations/CanvasError.h"
#include "integrations/CanvasSyncLogic.h"
#include "integrations/SchoolItems.h"
#include "integrations/SchoolResponse.h"
#include "llm/NetworkError.h"
#include "memory/ReferenceMemoryStore.h"
#include "wire/EndpointPolicy.h"

namespace wobblefen {

namespace {

NetworkError canvasClosed() {
    return NetworkError(QNetworkReply::OperationCanceledError,
                        QStringLiteral("The Canvas service was closed."));
}

} // namespace

CanvasService::CanvasService(std::optional<QString> directory, QNetworkAccessManager* network,
                             std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), m_state(directory, QString::fromLatin1(kFileName), QStringLiteral("canvas state")),
      m_network(network), m_clock(std::move(clock)) {}

QString CanvasService::coursesPath() {
    return QStringLiteral("/api/v1/courses?per_page=100&include[]=term&include[]=total_scores");
}

QString CanvasService::assignmentsPath(qint64 courseID) {
    return QStringLiteral("/api/v1/courses/") + QString::number(courseID) +
           QStringLiteral("/assignments?per_page=100&include[]=submission&order_by=due_at");
}

QCoro::Task<QByteArray> CanvasService::get(QString baseURL, QString path, QString token) {
    if (token.isEmpty())
        throw CanvasError::notConfigured(QStringLiteral("no API token"));
    QString base = baseURL;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::TolerantMode);
    if (!url.isValid() || EndpointPolicy::secretProblem(QString(), base))
        throw CanvasError::notConfigured(QStringLiteral("bad base URL: ") + baseURL);

    const BearerResponse response = co_await BearerGet::get(m_network, url, token);
    co_return SchoolResponse::successfulBody<CanvasError>(response);
}

QCoro::Task<QList<CanvasCourse>> CanvasService::fetchCourses(QString baseURL, QString token) {
    QByteArray body = co_await get(std::move(baseURL), coursesPath(), std::move(token));
    co_return co_await SchoolResponse::decodeOffThread<CanvasError>(std::move(body),
                                                                    &CanvasCourse::listFromJson);
}

QCoro::Task<QList<CanvasAssignment>> CanvasService::fetchAssignments(QString baseURL, QString token,
                                                                     qint64 courseID) {
    QByteArray body = co_await get(std::move(baseURL), assignmentsPath(courseID), std::move(token));
    co_return co_await SchoolResponse::decodeOffThread<CanvasError>(std::move(body),
                                                                    &CanvasAssignment::listFromJson);
}

QCoro::Task<CanvasSyncState> CanvasService::sync(QString baseURL, QString token,
                                                 ReferenceMemoryStore* reference) {
    const QPointer<CanvasService> self(this);
    const QDateTime now = wholeSeconds(m_clock->now());
    const QTimeZone zone = m_clock->timeZone();
    try {
        const QList<CanvasCourse> courses = co_await fetchCourses(baseURL, token);
        if (!self)
            throw canvasClosed();
        const qint64 courseCount =
            SchoolItems::storeItems(*reference, courses, [&](const CanvasCourse& course) {
                return CanvasSyncLogic::courseItem(course, now);
            });

        qint64 deadlineCount = 0;
        for (const CanvasCourse& course : CanvasSyncLogic::selectAssignmentCourses(courses)) {
            const QList<CanvasAssignment> assignments = co_await fetchAssignments(baseURL, token, course.id);
            if (!self)
                throw canvasClosed();
            deadlineCount +=
                SchoolItems::storeItems(*reference, assignments, [&](const CanvasAssignment& assignment) {
                    return CanvasSyncLogic::deadlineItem(assignment, course, now, zone);
                });
        }

        m_state.recordSuccess(now, courseCount, deadlineCount);
        // A copy: QCoro 0.8 moves from an lvalue handed to co_return.
        co_return CanvasSyncState(m_state.state());
    } catch (const std::exception&) {
        if (!self)
            throw;
        m_state.recordFailure(now, describeException(std::current_exception()));
        throw;
    }
}

} // namespace wobblefen
