#include "integrations/GoogleClassroomService.h"

#include "integrations/BearerGet.h"
#include "integrations/ClassroomError.h"
#include "integrations/ClassroomSyncLogic.h"
#include "integrations/SchoolItems.h"
#include "integrations/SchoolResponse.h"
#include "llm/NetworkError.h"
#include "memory/ReferenceMemoryStore.h"
#include "wire/EndpointPolicy.h"

#include <QSet>

namespace wobblefen {

const QString GoogleClassroomService::classroomBaseURL =
    QStringLiteral("https://classroom.googleapis.com/v1");

namespace {

const QString kCoursesQuery = QStringLiteral("/courses?pageSize=100&courseStates=ACTIVE");

// Page tokens and course ids come from the server: encoded whole, so that none can end the query
// or the path segment early ("&", "=", "+", "/" and "?" included).
QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

NetworkError classroomClosed() {
    return NetworkError(QNetworkReply::OperationCanceledError,
                        QStringLiteral("The Classroom service was closed."));
}

// Follows nextPageToken from `firstPath` until a page has none. A token seen before, or more than
// kMaxPages pages, ends the list as not understood instead of looping.
class PageTokens {
public:
    // The path of the next page, or nothing after the last.
    std::optional<QString> next(const QString& firstPath, const std::optional<QString>& token) {
        if (!token || token->isEmpty())
            return std::nullopt;
        if (m_seen.contains(*token))
            throw ClassroomError::decoding(QStringLiteral("the server sent the same page token twice"));
        if (m_seen.size() + 1 >= GoogleClassroomService::kMaxPages)
            throw ClassroomError::decoding(
                QStringLiteral("the list runs past %1 pages").arg(GoogleClassroomService::kMaxPages));
        m_seen.insert(*token);
        return firstPath + QStringLiteral("&pageToken=") + encoded(*token);
    }

private:
    QSet<QString> m_seen;
};

} // namespace

GoogleClassroomService::GoogleClassroomService(std::optional<QString> directory,
                                               QNetworkAccessManager* network,
                                               std::shared_ptr<const Clock> clock, QString apiBaseURL,
                                               QObject* parent)
    : QObject(parent), m_state(directory, QString::fromLatin1(kFileName), QStringLiteral("classroom state")),
      m_network(network), m_clock(std::move(clock)), m_apiBaseURL(std::move(apiBaseURL)) {}

QCoro::Task<QByteArray> GoogleClassroomService::get(QString path, QString accessToken) {
    if (accessToken.isEmpty())
        throw ClassroomError::notConfigured(QStringLiteral("no Classroom access token"));
    const QUrl url(m_apiBaseURL + path, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ClassroomError::notConfigured(QStringLiteral("bad Classroom path: ") + path);

    const BearerResponse response = co_await BearerGet::get(m_network, url, accessToken);
    if (response.status == 403)
        throw ClassroomError::missingScope(SchoolResponse::text(response.body));
    co_return SchoolResponse::successfulBody<ClassroomError>(response);
}

QCoro::Task<QByteArray> GoogleClassroomService::backendGet(QUrl base, QString path, QString sessionToken) {
    if (sessionToken.isEmpty())
        throw ClassroomError::notConfigured(QStringLiteral("no session token"));
    QString basePath = base.path(QUrl::FullyEncoded);
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QUrl url = base;
    url.setPath(basePath + QLatin1Char('/') + path, QUrl::TolerantMode);

    const BearerResponse response = co_await BearerGet::get(m_network, url, sessionToken);
    co_return SchoolResponse::successfulBody<ClassroomError>(response);
}

QCoro::Task<QList<ClassroomCourse>> GoogleClassroomService::fetchCourses(QString accessToken) {
    const QPointer<GoogleClassroomService> self(this);
    QList<ClassroomCourse> courses;
    PageTokens tokens;
    std::optional<QString> path = kCoursesQuery;
    while (path) {
        QByteArray body = co_await get(*path, accessToken);
        const ClassroomCoursesResponse page = co_await SchoolResponse::decodeOffThread<ClassroomError>(
            std::move(body), &ClassroomCoursesResponse::fromJson);
        if (!self)
            throw classroomClosed();
        courses += page.courses.value_or(QList<ClassroomCourse>());
        path = tokens.next(kCoursesQuery, page.nextPageToken);
    }
    co_return courses;
}

QCoro::Task<QList<ClassroomCourseWork>> GoogleClassroomService::fetchCourseWork(QString accessToken,
                                                                                QString courseId) {
    const QPointer<GoogleClassroomService> self(this);
    const QString firstPath =
        QStringLiteral("/courses/") + encoded(courseId) +
        QStringLiteral("/courseWork?pageSize=100&courseWorkStates=PUBLISHED&orderBy=dueDate%20asc");
    QList<ClassroomCourseWork> work;
    PageTokens tokens;
    std::optional<QString> path = firstPath;
    while (path) {
        QByteArray body = co_await get(*path, accessToken);
        const ClassroomCourseWorkResponse page = co_await SchoolResponse::decodeOffThread<ClassroomError>(
            std::move(body), &ClassroomCourseWorkResponse::fromJson);
        if (!self)
            throw classroomClosed();
        work += page.courseWork.value_or(QList<ClassroomCourseWork>());
        path = tokens.next(firstPath, page.nextPageToken);
    }
    co_return work;
}

QCoro::Task<QList<ClassroomCourse>> GoogleClassroomService::backendCourses(QUrl base, QString sessionToken) {
    QByteArray body =
        co_await backendGet(std::move(base), QStringLiteral("/classroom/courses"), std::move(sessionToken));
    const ClassroomCoursesResponse page = co_await SchoolResponse::decodeOffThread<ClassroomError>(
        std::move(body), &ClassroomCoursesResponse::fromJson);
    co_return page.courses.value_or(QList<ClassroomCourse>());
}

QCoro::Task<QList<ClassroomCourseWork>>
GoogleClassroomService::backendCourseWork(QUrl base, QString sessionToken, QString courseId) {
    QByteArray body = co_await backendGet(std::move(base),
                                          QStringLiteral("/classroom/courses/") + encoded(courseId) +
                                              QStringLiteral("/courseWork"),
                                          std::move(sessionToken));
    const ClassroomCourseWorkResponse page = co_await SchoolResponse::decodeOffThread<ClassroomError>(
        std::move(body), &ClassroomCourseWorkResponse::fromJson);
    co_return page.courseWork.value_or(QList<ClassroomCourseWork>());
}

QCoro::Task<ClassroomSyncState>
GoogleClassroomService::sync(QString accessToken, ReferenceMemoryStore* reference, QTimeZone zone) {
    co_return co_await runSync(Road::api, std::move(accessToken), QUrl(), reference, std::move(zone));
}

QCoro::Task<ClassroomSyncState> GoogleClassroomService::syncViaBackend(QString sessionToken,
                                                                       QString backendBaseUrl,
                                                                       ReferenceMemoryStore* reference,
                                                                       QTimeZone zone) {
    // The session token opens the user's account: it goes to an https backend only.
    QString trimmed = backendBaseUrl;
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (EndpointPolicy::secretProblem(QString(), trimmed))
        throw ClassroomError::notConfigured(QStringLiteral("bad backend URL: ") + backendBaseUrl);
    co_return co_await runSync(Road::backend, std::move(sessionToken), QUrl(trimmed, QUrl::StrictMode),
                               reference, std::move(zone));
}

QCoro::Task<ClassroomSyncState> GoogleClassroomService::runSync(Road road, QString token, QUrl backend,
                                                                ReferenceMemoryStore* reference,
                                                                QTimeZone zone) {
    const QPointer<GoogleClassroomService> self(this);
    const QDateTime now = wholeSeconds(m_clock->now());
    try {
        QList<ClassroomCourse> listed;
        if (road == Road::api)
            listed = co_await fetchCourses(token);
        else
            listed = co_await backendCourses(backend, token);
        if (!self)
            throw classroomClosed();
        const QList<ClassroomCourse> courses = ClassroomSyncLogic::selectActiveCourses(listed);
        const qint64 courseCount =
            SchoolItems::storeItems(*reference, courses, [&](const ClassroomCourse& course) {
                return ClassroomSyncLogic::courseItem(course, now);
            });

        qint64 deadlineCount = 0;
        for (const ClassroomCourse& course : courses) {
            QList<ClassroomCourseWork> work;
            if (road == Road::api)
                work = co_await fetchCourseWork(token, course.id);
            else
                work = co_await backendCourseWork(backend, token, course.id);
            if (!self)
                throw classroomClosed();
            deadlineCount +=
                SchoolItems::storeItems(*reference, work, [&](const ClassroomCourseWork& courseWork) {
                    return ClassroomSyncLogic::deadlineItem(courseWork, course, now, zone);
                });
        }

        m_state.recordSuccess(now, courseCount, deadlineCount);
        // A copy: QCoro 0.8 moves from an lvalue handed to co_return.
        co_return ClassroomSyncState(m_state.state());
    } catch (const std::exception&) {
        if (!self)
            throw;
        m_state.recordFailure(now, describeException(std::current_exception()));
        throw;
    }
}

} // namespace wobblefen
