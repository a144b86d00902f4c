#pragma once

#include "core/SystemZone.h"
#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "memory/ReferenceItem.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <optional>

// How Canvas courses and assignments become reference items, and the queries the situation text,
// the briefing and the deadline check-ins run over the stored deadline items (of either school).
namespace wobblefen::CanvasSyncLogic {

inline constexpr char kSource[] = "canvas_sync";

QString coursesPath();
QString deadlinesPath();

// The courses whose assignments are fetched, in input order: those with a course code in the term
// whose end (else start) is the latest; every course with a code when no term has a date.
QList<CanvasCourse> selectAssignmentCourses(const QList<CanvasCourse>& courses);

// Absent for a course without a course code.
std::optional<ReferenceItem> courseItem(const CanvasCourse& course, const QDateTime& now);
// Absent without a readable due date or a course code. `zone` is the user's, for the summary.
std::optional<ReferenceItem> deadlineItem(const CanvasAssignment& assignment, const CanvasCourse& course,
                                          const QDateTime& now, const QTimeZone& zone = systemZone());

// "submitted" (also for "pending_review"), "graded", "unsubmitted" (also without a submission or
// state), any other state as it is.
QString submissionState(const CanvasAssignment& assignment);
QString formatScore(double value);

std::optional<QDateTime> dueDate(const ReferenceItem& item);
// Open deadline items due after `now` and within `withinDays` days, soonest first, at most `limit`.
QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now,
                                       int withinDays, int limit);
// Open deadline items due within `windowHours`, soonest first, whose key of today is not reminded.
QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now,
                                        int windowHours, const QSet<QString>& remindedKeys,
                                        const QTimeZone& zone = systemZone());
// "canvas-" + the canvasAssignmentID detail (else the title) + "-" + the day key of `now`.
QString reminderKey(const ReferenceItem& item, const QDateTime& now, const QTimeZone& zone = systemZone());

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

} // namespace wobblefen::CanvasSyncLogic
