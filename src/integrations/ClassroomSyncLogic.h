#pragma once

#include "core/SystemZone.h"
#include "integrations/ClassroomCourse.h"
#include "integrations/ClassroomCourseWork.h"
#include "memory/ReferenceItem.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// How Classroom courses and coursework become reference items, and the Classroom check-in's
// queries over the stored deadline items (of either school).
namespace wobblefen::ClassroomSyncLogic {

inline constexpr char kSource[] = "classroom_sync";

QString coursesPath();
QString deadlinesPath();
// What a Classroom access token must allow, and the sign-in scope text; nothing reads them here,
// the user brings a token of their own.
QStringList requiredScopes();
QString authorizeScopeString();

// Courses whose state is exactly "ACTIVE", or that have none, in order.
QList<ClassroomCourse> selectActiveCourses(const QList<ClassroomCourse>& courses);

// Always an item.
std::optional<ReferenceItem> courseItem(const ClassroomCourse& course, const QDateTime& now);
// Absent without a due moment (ClassroomDateParser::dueDate in `zone`) or for a draft.
std::optional<ReferenceItem> deadlineItem(const ClassroomCourseWork& courseWork,
                                          const ClassroomCourse& course, const QDateTime& now,
                                          const QTimeZone& zone = systemZone());

QString formatScore(double value);
std::optional<QDateTime> dueDate(const ReferenceItem& item);
// Open deadline items of either school ("source" detail "classroom_sync" or "canvas_sync") due
// within `windowHours`, soonest first, whose key of today is not reminded.
QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now,
                                        int windowHours, const QSet<QString>& remindedKeys,
                                        const QTimeZone& zone = systemZone());
// "classroom-" + the classroomCourseWorkID detail (else canvasAssignmentID, else the title) + "-" +
// the day key of `now`.
QString reminderKey(const ReferenceItem& item, const QDateTime& now, const QTimeZone& zone = systemZone());
// Open deadline items due after `now` and within `withinDays` days, soonest first, at most `limit`.
QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now,
                                       int withinDays, int limit, const QTimeZone& zone = systemZone());

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

} // namespace wobblefen::ClassroomSyncLogic
