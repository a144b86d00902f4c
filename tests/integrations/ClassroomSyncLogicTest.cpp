#include "integrations/ClassroomSyncLogic.h"

#include "SchoolTestSupport.h"
#include "integrations/SchoolResponse.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::schoolFixture;
using wobblefen::test::titlesOf;

namespace {

const QDateTime kNow = at("2026-03-05T10:00:00Z");
const QTimeZone kSeoul("Asia/Seoul");

QList<ClassroomCourseWork> fixtureWork() {
    return *SchoolResponse::decode(schoolFixture("classroom-coursework.json"),
                                   &ClassroomCourseWorkResponse::fromJson)
                .value.value()
                .courseWork;
}

QList<ClassroomCourse> fixtureCourses() {
    return *SchoolResponse::decode(schoolFixture("classroom-courses.json"),
                                   &ClassroomCoursesResponse::fromJson)
                .value.value()
                .courses;
}

ReferenceItem deadline(const QString& title, const QDateTime& due, JSONValue::Object details) {
    details.emplace(QStringLiteral("dueAt"), JSONValue(due.toUTC().toString(Qt::ISODate)));
    return ReferenceItem{QUuid::createUuid(),
                         QStringLiteral("academics.deadlines"),
                         title,
                         QString(),
                         std::move(details),
                         QStringLiteral("test"),
                         kNow,
                         kNow};
}

JSONValue::Object source(const char* tag) {
    return {{QStringLiteral("source"), JSONValue(QString::fromLatin1(tag))}};
}

} // namespace

TEST(ClassroomSyncLogicTest, ActiveMeansExactlyActiveOrNoStateAtAll) {
    QList<ClassroomCourse> courses(4);
    courses[0].id = QStringLiteral("a");
    courses[0].courseState = QStringLiteral("ACTIVE");
    courses[1].id = QStringLiteral("b");
    courses[1].courseState = QStringLiteral("active");
    courses[2].id = QStringLiteral("c");
    courses[3].id = QStringLiteral("d");
    courses[3].courseState = QStringLiteral("ARCHIVED");
    QStringList active;
    for (const ClassroomCourse& c : ClassroomSyncLogic::selectActiveCourses(courses))
        active << c.id;
    EXPECT_EQ(active, (QStringList{"a", "c"}));
}

TEST(ClassroomSyncLogicTest, CourseItemsTitleByNameElseId) {
    const QList<ClassroomCourse> courses = fixtureCourses();
    const ReferenceItem history = ClassroomSyncLogic::courseItem(courses[0], kNow).value();
    EXPECT_EQ(history.path, QStringLiteral("academics.courses"));
    EXPECT_EQ(history.title, QStringLiteral("8 History"));
    EXPECT_EQ(history.summary, QStringLiteral("8 History \u00B7 Period 2 \u00B7 ACTIVE"));
    EXPECT_EQ(history.source, QStringLiteral("classroom_sync"));
    const JSONValue::Object expected{
        {QStringLiteral("classroomCourseID"), JSONValue(QStringLiteral("14969973513"))},
        {QStringLiteral("source"), JSONValue(QStringLiteral("classroom_sync"))},
        {QStringLiteral("courseState"), JSONValue(QStringLiteral("ACTIVE"))},
        {QStringLiteral("enrollmentCode"), JSONValue(QStringLiteral("1uph3g"))},
        {QStringLiteral("alternateLink"),
         JSONValue(QStringLiteral("https://classroom.google.com/c/MTQ5Njk5NzM1MTNa"))},
        {QStringLiteral("descriptionHeading"), JSONValue(QStringLiteral("8 History"))},
    };
    EXPECT_EQ(history.details, expected);

    const ReferenceItem unnamed = ClassroomSyncLogic::courseItem(courses[1], kNow).value();
    EXPECT_EQ(unnamed.title, QStringLiteral("14969973999"));
    EXPECT_EQ(unnamed.summary, QStringLiteral("14969973999 \u00B7 ARCHIVED"));
    EXPECT_EQ(unnamed.details.count(QStringLiteral("descriptionHeading")), 0u); // empty
    ClassroomCourse emptyState = courses[2];
    emptyState.courseState = QString();
    EXPECT_EQ(ClassroomSyncLogic::courseItem(emptyState, kNow)->summary, QStringLiteral("a/b?c \u00B7 "));
}

TEST(ClassroomSyncLogicTest, DeadlineItemsCarryPointsLabelAndDefaults) {
    const QList<ClassroomCourseWork> work = fixtureWork();
    ClassroomCourse course;
    course.id = QStringLiteral("318539958374");
    course.name = QStringLiteral("Social Studies");

    EXPECT_FALSE(ClassroomSyncLogic::deadlineItem(work[0], course, kNow, kSeoul)); // no due date
    EXPECT_FALSE(ClassroomSyncLogic::deadlineItem(work[5], course, kNow, kSeoul)); // a draft

    const ReferenceItem slides = ClassroomSyncLogic::deadlineItem(work[1], course, kNow, kSeoul).value();
    EXPECT_EQ(slides.title, QStringLiteral("[Social Studies] Session five slides"));
    // 02:50 UTC, shown in the user's zone.
    EXPECT_EQ(slides.summary,
              QStringLiteral("Due Nov 15, 2021, 11:50 AM \u00B7 12.5 pts \u00B7 Social Studies"));
    const JSONValue::Object expected{
        {QStringLiteral("classroomCourseID"), JSONValue(QStringLiteral("318539958374"))},
        {QStringLiteral("classroomCourseWorkID"), JSONValue(QStringLiteral("427224842937"))},
        {QStringLiteral("course"), JSONValue(QStringLiteral("Social Studies"))},
        {QStringLiteral("dueAt"), JSONValue(QStringLiteral("2021-11-15T02:50:00Z"))},
        {QStringLiteral("submissionState"), JSONValue(QStringLiteral("unsubmitted"))},
        {QStringLiteral("workType"), JSONValue(QStringLiteral("ASSIGNMENT"))},
        {QStringLiteral("state"), JSONValue(QStringLiteral("PUBLISHED"))},
        {QStringLiteral("source"), JSONValue(QStringLiteral("classroom_sync"))},
        {QStringLiteral("pointsPossible"), JSONValue(12.5)},
    };
    EXPECT_EQ(slides.details, expected);

    // No state, no work type, no points: the defaults, and two summary parts.
    const ReferenceItem bare = ClassroomSyncLogic::deadlineItem(work[2], course, kNow, kSeoul).value();
    EXPECT_EQ(bare.details.at(QStringLiteral("state")), JSONValue(QStringLiteral("PUBLISHED")));
    EXPECT_EQ(bare.details.at(QStringLiteral("workType")), JSONValue(QStringLiteral("ASSIGNMENT")));
    EXPECT_EQ(bare.details.at(QStringLiteral("dueAt")), JSONValue(QStringLiteral("2021-11-01T02:00:00Z")));
    EXPECT_EQ(bare.details.count(QStringLiteral("pointsPossible")), 0u);
    EXPECT_EQ(bare.summary.count(QStringLiteral(" \u00B7 ")), 1);

    // The Seoul deadline of 23:59 arrives as 14:59 UTC and stays there.
    const ReferenceItem essay = ClassroomSyncLogic::deadlineItem(work[4], course, kNow, kSeoul).value();
    EXPECT_EQ(essay.details.at(QStringLiteral("dueAt")), JSONValue(QStringLiteral("2021-06-21T14:59:00Z")));
    EXPECT_TRUE(essay.summary.contains(QStringLiteral(" \u00B7 100 pts \u00B7 ")));

    ClassroomCourse unnamed;
    unnamed.id = QStringLiteral("c-1");
    ClassroomCourseWork untitled = work[1];
    untitled.title.reset();
    EXPECT_EQ(ClassroomSyncLogic::deadlineItem(untitled, unnamed, kNow, kSeoul)->title,
              QStringLiteral("[c-1] Untitled coursework"));
    unnamed.name = QString();
    EXPECT_EQ(ClassroomSyncLogic::deadlineItem(work[1], unnamed, kNow, kSeoul)->title,
              QStringLiteral("[] Session five slides"));
}

TEST(ClassroomSyncLogicTest, CandidatesComeFromEitherSchoolUnderClassroomKeys) {
    const QTimeZone berlin("Europe/Berlin");
    JSONValue::Object canvas = source("canvas_sync");
    canvas.emplace(QStringLiteral("canvasAssignmentID"), JSONValue(42.0));
    JSONValue::Object classroom = source("classroom_sync");
    classroom.emplace(QStringLiteral("classroomCourseWorkID"), JSONValue(QStringLiteral("4337")));
    JSONValue::Object done = source("classroom_sync");
    done.emplace(QStringLiteral("submissionState"), JSONValue(QStringLiteral("graded")));
    const QList<ReferenceItem> items{
        deadline(QStringLiteral("canvas in 3 h"), kNow.addSecs(3 * 3600), canvas),
        deadline(QStringLiteral("classroom in 1 h"), kNow.addSecs(3600), classroom),
        deadline(QStringLiteral("window end"), kNow.addSecs(24 * 3600), source("classroom_sync")),
        deadline(QStringLiteral("past window"), kNow.addSecs(24 * 3600 + 1), source("classroom_sync")),
        deadline(QStringLiteral("at now"), kNow, source("classroom_sync")),
        deadline(QStringLiteral("no source"), kNow.addSecs(60), {}),
        deadline(QStringLiteral("calendar"), kNow.addSecs(60), source("calendar_sync")),
        deadline(QStringLiteral("graded"), kNow.addSecs(60), done),
    };
    EXPECT_EQ(ClassroomSyncLogic::reminderKey(items[0], kNow, berlin),
              QStringLiteral("classroom-42-2026-03-05"));
    EXPECT_EQ(ClassroomSyncLogic::reminderKey(items[1], kNow, berlin),
              QStringLiteral("classroom-4337-2026-03-05"));
    EXPECT_EQ(ClassroomSyncLogic::reminderKey(items[2], kNow, berlin),
              QStringLiteral("classroom-window end-2026-03-05"));

    EXPECT_EQ(titlesOf(ClassroomSyncLogic::reminderCandidates(items, kNow, 24, {}, berlin)),
              (QStringList{"classroom in 1 h", "canvas in 3 h", "window end"}));
    const QSet<QString> used{QStringLiteral("classroom-42-2026-03-05")};
    EXPECT_EQ(titlesOf(ClassroomSyncLogic::reminderCandidates(items, kNow, 24, used, berlin)),
              (QStringList{"classroom in 1 h", "window end"}));
    // The upcoming rule looks at no source.
    EXPECT_EQ(titlesOf(ClassroomSyncLogic::upcomingDeadlines(items, kNow, 1, 10, berlin)),
              (QStringList{"no source", "calendar", "classroom in 1 h", "canvas in 3 h", "window end"}));
}
