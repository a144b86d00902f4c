#include "integrations/ClassroomSyncLogic.h"

#include "core/SessionBoundary.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasSyncLogic.h"
#include "integrations/ClassroomDateParser.h"
#include "integrations/SchoolItems.h"

namespace wobblefen::ClassroomSyncLogic {

namespace {

void putText(ReferenceItem& item, const char* key, const std::optional<QString>& value) {
    if (value)
        item.details.emplace(QString::fromLatin1(key), JSONValue(*value));
}

} // namespace

QString coursesPath() {
    return QString::fromLatin1(SchoolItems::kCoursesPath);
}

QString deadlinesPath() {
    return QString::fromLatin1(SchoolItems::kDeadlinesPath);
}

QStringList requiredScopes() {
    return {QStringLiteral("https://www.googleapis.com/auth/classroom.courses.readonly"),
            QStringLiteral("https://www.googleapis.com/auth/classroom.coursework.me.readonly")};
}

QString authorizeScopeString() {
    return (QStringList{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")} +
            requiredScopes())
        .join(QLatin1Char(' '));
}

QList<ClassroomCourse> selectActiveCourses(const QList<ClassroomCourse>& courses) {
    QList<ClassroomCourse> active;
    for (const ClassroomCourse& course : courses) {
        if (!course.courseState || *course.courseState == QLatin1String("ACTIVE"))
            active << course;
    }
    return active;
}

std::optional<ReferenceItem> courseItem(const ClassroomCourse& course, const QDateTime& now) {
    const QString title = course.name && !course.name->isEmpty() ? *course.name : course.id;
    if (title.isEmpty())
        return std::nullopt; // a course with neither name nor id has nothing to be found by
    ReferenceItem item = SchoolItems::newItem(coursesPath(), QString::fromLatin1(kSource), now);
    item.title = title;
    QStringList parts{item.title};
    if (course.section && !course.section->isEmpty())
        parts << *course.section;
    if (course.courseState)
        parts << *course.courseState;
    item.summary = SchoolItems::joinParts(parts);
    item.details.emplace(QStringLiteral("classroomCourseID"), JSONValue(course.id));
    putText(item, "courseState", course.courseState);
    putText(item, "enrollmentCode", course.enrollmentCode);
    putText(item, "alternateLink", course.alternateLink);
    if (course.descriptionHeading && !course.descriptionHeading->isEmpty())
        putText(item, "descriptionHeading", course.descriptionHeading);
    return item;
}

std::optional<ReferenceItem> deadlineItem(const ClassroomCourseWork& courseWork,
                                          const ClassroomCourse& course, const QDateTime& now,
                                          const QTimeZone& zone) {
    const std::optional<QDateTime> due = ClassroomDateParser::dueDate(courseWork, zone);
    if (!due || courseWork.state == QStringLiteral("DRAFT"))
        return std::nullopt;
    const QString label = course.name.value_or(course.id);
    ReferenceItem item = SchoolItems::newItem(deadlinesPath(), QString::fromLatin1(kSource), now);
    item.title = QStringLiteral("[") + label + QStringLiteral("] ") +
                 courseWork.title.value_or(QStringLiteral("Untitled coursework"));
    QStringList parts{SchoolItems::dueText(*due, zone)};
    if (courseWork.maxPoints)
        parts << formatScore(*courseWork.maxPoints) + QStringLiteral(" pts");
    parts << label;
    item.summary = SchoolItems::joinParts(parts);
    item.details.emplace(QStringLiteral("classroomCourseID"), JSONValue(course.id));
    item.details.emplace(QStringLiteral("classroomCourseWorkID"), JSONValue(courseWork.id));
    item.details.emplace(QStringLiteral("course"), JSONValue(label));
    item.details.emplace(QStringLiteral("dueAt"), JSONValue(ClassroomDateParser::string(*due)));
    // The Classroom roads read no submissions.
    item.details.emplace(QStringLiteral("submissionState"),
                         JSONValue(QString::fromLatin1(SchoolItems::kUnsubmitted)));
    item.details.emplace(QStringLiteral("workType"),
                         JSONValue(courseWork.workType.value_or(QStringLiteral("ASSIGNMENT"))));
    item.details.emplace(QStringLiteral("state"),
                         JSONValue(courseWork.state.value_or(QStringLiteral("PUBLISHED"))));
    if (courseWork.maxPoints)
        item.details.emplace(QStringLiteral("pointsPossible"), JSONValue(*courseWork.maxPoints));
    putText(item, "alternateLink", courseWork.alternateLink);
    return item;
}

QString formatScore(double value) {
    return SchoolItems::formatScore(value);
}

std::optional<QDateTime> dueDate(const ReferenceItem& item) {
    return SchoolItems::dueDate(item);
}

QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now,
                                        int windowHours, const QSet<QString>& remindedKeys,
                                        const QTimeZone& zone) {
    QList<ReferenceItem> candidates = SchoolItems::dueWithin(items, now, qint64(windowHours) * 3600);
    candidates.removeIf([&](const ReferenceItem& item) {
        const QString source = SchoolItems::detailText(item, QStringLiteral("source"));
        const bool schoolItem =
            source == QLatin1String(kSource) || source == QLatin1String(CanvasSyncLogic::kSource);
        return !schoolItem || remindedKeys.contains(reminderKey(item, now, zone));
    });
    return candidates;
}

QString reminderKey(const ReferenceItem& item, const QDateTime& now, const QTimeZone& zone) {
    QString name = item.title;
    for (const char* key : {"classroomCourseWorkID", "canvasAssignmentID"}) {
        const QString detail = QString::fromLatin1(key);
        if (item.details.find(detail) != item.details.end()) {
            name = SchoolItems::detailText(item, detail);
            break;
        }
    }
    return QStringLiteral("classroom-") + name + QStringLiteral("-") + SessionBoundary::dayKey(now, zone);
}

QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now,
                                       int withinDays, int limit, const QTimeZone& zone) {
    Q_UNUSED(zone) // days are counted in seconds, whatever the zone
    return CanvasSyncLogic::upcomingDeadlines(items, now, withinDays, limit);
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes) {
    return CalendarSyncLogic::syncDue(lastSyncAt, now, intervalMinutes);
}

} // namespace wobblefen::ClassroomSyncLogic
