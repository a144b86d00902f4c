#include "integrations/CanvasSyncLogic.h"

#include "core/SessionBoundary.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasDateParser.h"
#include "integrations/SchoolItems.h"

#include <algorithm>

namespace wobblefen::CanvasSyncLogic {

namespace {

bool hasCode(const CanvasCourse& course) {
    return course.courseCode && !course.courseCode->isEmpty();
}

// The term's end, else its start, when either reads as a date.
std::optional<QDateTime> termDate(const CanvasCourse& course) {
    if (!course.term)
        return std::nullopt;
    if (const auto end = CanvasDateParser::parse(course.term->endAt))
        return end;
    return CanvasDateParser::parse(course.term->startAt);
}

} // namespace

QString coursesPath() {
    return QString::fromLatin1(SchoolItems::kCoursesPath);
}

QString deadlinesPath() {
    return QString::fromLatin1(SchoolItems::kDeadlinesPath);
}

QList<CanvasCourse> selectAssignmentCourses(const QList<CanvasCourse>& courses) {
    QList<CanvasCourse> candidates;
    std::optional<QDateTime> latest;
    for (const CanvasCourse& course : courses) {
        if (!hasCode(course))
            continue;
        candidates << course;
        const auto date = termDate(course);
        if (date && (!latest || *date > *latest))
            latest = date;
    }
    if (!latest)
        return candidates;
    QSet<QString> currentTerms;
    for (const CanvasCourse& course : std::as_const(candidates)) {
        if (course.term && course.term->name && termDate(course) == latest)
            currentTerms.insert(*course.term->name);
    }
    QList<CanvasCourse> selected;
    for (const CanvasCourse& course : std::as_const(candidates)) {
        if (course.term && course.term->name && currentTerms.contains(*course.term->name))
            selected << course;
    }
    return selected;
}

std::optional<ReferenceItem> courseItem(const CanvasCourse& course, const QDateTime& now) {
    if (!hasCode(course))
        return std::nullopt;
    ReferenceItem item = SchoolItems::newItem(coursesPath(), QString::fromLatin1(kSource), now);
    item.title = *course.courseCode;
    QStringList parts{course.name.value_or(*course.courseCode)};
    item.details.emplace(QStringLiteral("canvasCourseID"), SchoolItems::idDetail(course.id));
    if (course.term && course.term->name) {
        parts << *course.term->name;
        item.details.emplace(QStringLiteral("term"), JSONValue(*course.term->name));
    }
    if (course.workflowState)
        item.details.emplace(QStringLiteral("workflowState"), JSONValue(*course.workflowState));
    if (course.enrollments && !course.enrollments->isEmpty()) {
        const CanvasEnrollmentScore& first = course.enrollments->first();
        if (first.computedCurrentScore) {
            parts << QStringLiteral("current score ") + formatScore(*first.computedCurrentScore) +
                         QStringLiteral("%");
            item.details.emplace(QStringLiteral("currentScore"), JSONValue(*first.computedCurrentScore));
        }
        if (first.computedCurrentGrade && !first.computedCurrentGrade->isEmpty())
            item.details.emplace(QStringLiteral("currentGrade"), JSONValue(*first.computedCurrentGrade));
    }
    item.summary = SchoolItems::joinParts(parts);
    return item;
}

std::optional<ReferenceItem> deadlineItem(const CanvasAssignment& assignment, const CanvasCourse& course,
                                          const QDateTime& now, const QTimeZone& zone) {
    const std::optional<QDateTime> due = CanvasDateParser::parse(assignment.dueAt);
    if (!due || !hasCode(course))
        return std::nullopt;
    const QString code = *course.courseCode;
    const QString state = submissionState(assignment);
    ReferenceItem item = SchoolItems::newItem(deadlinesPath(), QString::fromLatin1(kSource), now);
    item.title = QStringLiteral("[") + code + QStringLiteral("] ") +
                 assignment.name.value_or(QStringLiteral("Untitled assignment"));
    QStringList parts{SchoolItems::dueText(*due, zone)};
    if (assignment.pointsPossible)
        parts << formatScore(*assignment.pointsPossible) + QStringLiteral(" pts");
    parts << state;
    item.summary = SchoolItems::joinParts(parts);
    item.details.emplace(QStringLiteral("canvasAssignmentID"), SchoolItems::idDetail(assignment.id));
    item.details.emplace(QStringLiteral("canvasCourseID"), SchoolItems::idDetail(course.id));
    item.details.emplace(QStringLiteral("course"), JSONValue(code));
    item.details.emplace(QStringLiteral("dueAt"), JSONValue(CanvasDateParser::string(*due)));
    item.details.emplace(QStringLiteral("submissionState"), JSONValue(state));
    if (assignment.pointsPossible)
        item.details.emplace(QStringLiteral("pointsPossible"), JSONValue(*assignment.pointsPossible));
    if (assignment.submission && assignment.submission->score)
        item.details.emplace(QStringLiteral("score"), JSONValue(*assignment.submission->score));
    if (assignment.htmlURL)
        item.details.emplace(QStringLiteral("htmlURL"), JSONValue(*assignment.htmlURL));
    return item;
}

QString submissionState(const CanvasAssignment& assignment) {
    const QString state = assignment.submission && assignment.submission->workflowState
                              ? *assignment.submission->workflowState
                              : QString::fromLatin1(SchoolItems::kUnsubmitted);
    if (state == QLatin1String("pending_review"))
        return QStringLiteral("submitted");
    return state;
}

QString formatScore(double value) {
    return SchoolItems::formatScore(value);
}

std::optional<QDateTime> dueDate(const ReferenceItem& item) {
    return SchoolItems::dueDate(item);
}

QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now,
                                       int withinDays, int limit) {
    QList<ReferenceItem> upcoming = SchoolItems::dueWithin(items, now, qint64(withinDays) * 86400);
    upcoming.resize(std::min(upcoming.size(), qsizetype(std::max(limit, 0))));
    return upcoming;
}

QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now,
                                        int windowHours, const QSet<QString>& remindedKeys,
                                        const QTimeZone& zone) {
    QList<ReferenceItem> candidates = SchoolItems::dueWithin(items, now, qint64(windowHours) * 3600);
    candidates.removeIf(
        [&](const ReferenceItem& item) { return remindedKeys.contains(reminderKey(item, now, zone)); });
    return candidates;
}

QString reminderKey(const ReferenceItem& item, const QDateTime& now, const QTimeZone& zone) {
    const bool hasID = item.details.find(QStringLiteral("canvasAssignmentID")) != item.details.end();
    const QString name =
        hasID ? SchoolItems::detailText(item, QStringLiteral("canvasAssignmentID")) : item.title;
    return QStringLiteral("canvas-") + name + QStringLiteral("-") + SessionBoundary::dayKey(now, zone);
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes) {
    return CalendarSyncLogic::syncDue(lastSyncAt, now, intervalMinutes);
}

} // namespace wobblefen::CanvasSyncLogic
