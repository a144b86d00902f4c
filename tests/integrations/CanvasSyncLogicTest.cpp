#include "integrations/CanvasSyncLogic.h"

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
const QTimeZone kBerlin("Europe/Berlin");

CanvasCourse course(qint64 id, std::optional<QString> code, std::optional<CanvasTerm> term = std::nullopt) {
    CanvasCourse c;
    c.id = id;
    c.courseCode = std::move(code);
    c.term = std::move(term);
    return c;
}

CanvasTerm term(std::optional<QString> name, std::optional<QString> endAt,
                std::optional<QString> startAt = {}) {
    return CanvasTerm{std::nullopt, std::move(name), std::move(startAt), std::move(endAt)};
}

QList<qint64> ids(const QList<CanvasCourse>& courses) {
    QList<qint64> out;
    for (const CanvasCourse& c : courses)
        out << c.id;
    return out;
}

// A stored deadline item as either school writes it.
ReferenceItem deadline(const QString& title, const QDateTime& due, JSONValue::Object details = {}) {
    details.emplace(QStringLiteral("dueAt"), JSONValue(due.toUTC().toString(Qt::ISODate)));
    return ReferenceItem{QUuid::createUuid(), QStringLiteral("academics.deadlines"), title, QString(),
                         std::move(details),  QStringLiteral("canvas_sync"),         kNow,  kNow};
}

} // namespace

TEST(CanvasSyncLogicTest, AssignmentsComeFromTheTermThatEndsLast) {
    const QString spring = QStringLiteral("Spring");
    const QString fall = QStringLiteral("Fall");
    const QString mayEnd = QStringLiteral("2026-05-29T23:59:59Z");
    struct Case {
        const char* name;
        QList<CanvasCourse> courses;
        QList<qint64> chosen;
    };
    const Case cases[] = {
        {"latest end wins; same name without a date joins; no term or no code never",
         {course(1, QStringLiteral("A"), term(spring, mayEnd)),
          course(2, QStringLiteral("B"), term(fall, QStringLiteral("2025-12-19T23:59:59Z"))),
          course(3, QStringLiteral("C"), term(spring, std::nullopt)), course(4, QStringLiteral("D")),
          course(5, std::nullopt, term(spring, mayEnd)), course(6, QString(), term(spring, mayEnd))},
         {1, 3}},
        {"no term has a date: every course with a code",
         {course(1, QStringLiteral("A"), term(spring, std::nullopt)), course(2, QStringLiteral("B")),
          course(3, std::nullopt)},
         {1, 2}},
        {"dated terms without names choose nothing",
         {course(1, QStringLiteral("A"), term(std::nullopt, mayEnd)), course(2, QStringLiteral("B"))},
         {}},
        {"a start competes with an end; an unreadable end falls back to the start",
         {course(1, QStringLiteral("A"), term(fall, QStringLiteral("2026-01-10T00:00:00Z"))),
          course(2, QStringLiteral("B"),
                 term(spring, QStringLiteral("soon"), QStringLiteral("2026-01-12T00:00:00Z")))},
         {2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(CanvasSyncLogic::selectAssignmentCourses(c.courses)), c.chosen) << c.name;
}

TEST(CanvasSyncLogicTest, ACourseItemCarriesCodeTermScoreAndState) {
    const auto courses =
        SchoolResponse::decode(schoolFixture("canvas-courses.json"), &CanvasCourse::listFromJson)
            .value.value();
    const ReferenceItem item = CanvasSyncLogic::courseItem(courses[0], kNow).value();
    EXPECT_EQ(item.path, QStringLiteral("academics.courses"));
    EXPECT_EQ(item.title, QStringLiteral("ENG-201"));
    EXPECT_EQ(item.summary,
              QStringLiteral("Rhetoric and Composition \u00B7 Spring 2026 \u00B7 current score 91.46%"));
    EXPECT_EQ(item.source, QStringLiteral("canvas_sync"));
    EXPECT_EQ(item.createdAt, kNow);
    EXPECT_EQ(item.updatedAt, kNow);
    const JSONValue::Object expected{
        {QStringLiteral("canvasCourseID"), JSONValue(QStringLiteral("20960000000210310"))},
        {QStringLiteral("source"), JSONValue(QStringLiteral("canvas_sync"))},
        {QStringLiteral("term"), JSONValue(QStringLiteral("Spring 2026"))},
        {QStringLiteral("workflowState"), JSONValue(QStringLiteral("available"))},
        {QStringLiteral("currentScore"), JSONValue(91.456)},
        {QStringLiteral("currentGrade"), JSONValue(QStringLiteral("A-"))},
    };
    EXPECT_EQ(item.details, expected);

    const ReferenceItem bare = CanvasSyncLogic::courseItem(courses[3], kNow).value();
    EXPECT_EQ(bare.summary, QStringLiteral("Study Hall"));
    EXPECT_EQ(bare.details.at(QStringLiteral("canvasCourseID")), JSONValue(4200.0));
    EXPECT_EQ(bare.details.size(), 2u);
    EXPECT_FALSE(CanvasSyncLogic::courseItem(courses[4], kNow)); // no code

    CanvasCourse unnamed = course(9, QStringLiteral("X-1"), term(QStringLiteral("Spring"), std::nullopt));
    EXPECT_EQ(CanvasSyncLogic::courseItem(unnamed, kNow)->summary, QStringLiteral("X-1 \u00B7 Spring"));
    unnamed.name = QString();
    EXPECT_EQ(CanvasSyncLogic::courseItem(unnamed, kNow)->summary, QStringLiteral(" \u00B7 Spring"));
}

TEST(CanvasSyncLogicTest, ADeadlineItemCarriesTheDueMomentPointsAndState) {
    const auto assignments =
        SchoolResponse::decode(schoolFixture("canvas-assignments.json"), &CanvasAssignment::listFromJson)
            .value.value();
    const CanvasCourse eng = course(Q_INT64_C(20960000000210310), QStringLiteral("ENG-201"));

    const ReferenceItem graded = CanvasSyncLogic::deadlineItem(assignments[0], eng, kNow, kBerlin).value();
    EXPECT_EQ(graded.path, QStringLiteral("academics.deadlines"));
    EXPECT_EQ(graded.title, QStringLiteral("[ENG-201] Rhetorical analysis"));
    EXPECT_EQ(graded.summary, QStringLiteral("Due Mar 16, 2026, 12:59 AM \u00B7 50 pts \u00B7 graded"));
    const JSONValue::Object expected{
        {QStringLiteral("canvasAssignmentID"), JSONValue(QStringLiteral("20960000000853302"))},
        {QStringLiteral("canvasCourseID"), JSONValue(QStringLiteral("20960000000210310"))},
        {QStringLiteral("course"), JSONValue(QStringLiteral("ENG-201"))},
        {QStringLiteral("dueAt"), JSONValue(QStringLiteral("2026-03-15T23:59:59Z"))},
        {QStringLiteral("submissionState"), JSONValue(QStringLiteral("graded"))},
        {QStringLiteral("source"), JSONValue(QStringLiteral("canvas_sync"))},
        {QStringLiteral("pointsPossible"), JSONValue(50.0)},
        {QStringLiteral("score"), JSONValue(48.5)},
        {QStringLiteral("htmlURL"),
         JSONValue(QStringLiteral("https://canvas.example.edu/courses/2096~210310/assignments/2096~853302"))},
    };
    EXPECT_EQ(graded.details, expected);

    // An offset due time is stored in UTC; no points, no score, no link: no such details.
    const ReferenceItem quiz = CanvasSyncLogic::deadlineItem(assignments[1], eng, kNow, kBerlin).value();
    EXPECT_EQ(quiz.details.at(QStringLiteral("dueAt")), JSONValue(QStringLiteral("2026-03-10T23:59:00Z")));
    EXPECT_EQ(quiz.summary, QStringLiteral("Due Mar 11, 2026, 12:59 AM \u00B7 20 pts \u00B7 unsubmitted"));
    EXPECT_EQ(quiz.details.count(QStringLiteral("score")), 0u);
    EXPECT_EQ(quiz.details.count(QStringLiteral("htmlURL")), 0u);

    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(assignments[2], eng, kNow, kBerlin)); // no due date
    EXPECT_EQ(CanvasSyncLogic::deadlineItem(assignments[4], eng, kNow, kBerlin)->title,
              QStringLiteral("[ENG-201] Untitled assignment"));
    EXPECT_EQ(CanvasSyncLogic::deadlineItem(assignments[4], eng, kNow, kBerlin)->summary,
              QStringLiteral("Due Apr 2, 2026, 2:00 PM \u00B7 unsubmitted"));
    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(assignments[0], course(1, std::nullopt), kNow, kBerlin));
    CanvasAssignment unreadable = assignments[0];
    unreadable.dueAt = QStringLiteral("2026-03-15");
    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(unreadable, eng, kNow, kBerlin));
}

TEST(CanvasSyncLogicTest, SubmissionStatesFoldIntoFourTexts) {
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {QStringLiteral("submitted"), "submitted"}, {QStringLiteral("pending_review"), "submitted"},
        {QStringLiteral("graded"), "graded"},       {QStringLiteral("unsubmitted"), "unsubmitted"},
        {QStringLiteral("deleted"), "deleted"},     {std::nullopt, "unsubmitted"},
    };
    for (const auto& [state, text] : cases) {
        CanvasAssignment a;
        a.submission = CanvasSubmission{state, std::nullopt, std::nullopt};
        EXPECT_EQ(CanvasSyncLogic::submissionState(a), QString::fromLatin1(text));
    }
    EXPECT_EQ(CanvasSyncLogic::submissionState(CanvasAssignment{}), QStringLiteral("unsubmitted"));
}

TEST(CanvasSyncLogicTest, UpcomingDeadlinesAreOpenDueAfterNowAndWithinTheWindow) {
    const auto id = [](double n) {
        return JSONValue::Object{{QStringLiteral("canvasAssignmentID"), JSONValue(n)}};
    };
    const auto state = [](const char* s) {
        return JSONValue::Object{{QStringLiteral("submissionState"), JSONValue(QString::fromLatin1(s))}};
    };
    QList<ReferenceItem> items{
        deadline(QStringLiteral("at now"), kNow),
        deadline(QStringLiteral("day 7 exactly"), kNow.addDays(7)),
        deadline(QStringLiteral("past day 7"), kNow.addDays(7).addSecs(1)),
        deadline(QStringLiteral("tomorrow b"), kNow.addDays(1), id(2)),
        deadline(QStringLiteral("tomorrow a"), kNow.addDays(1), state("unsubmitted")),
        deadline(QStringLiteral("submitted"), kNow.addSecs(3600), state("submitted")),
        deadline(QStringLiteral("pending review"), kNow.addSecs(3600), state("submitted")),
        deadline(QStringLiteral("graded"), kNow.addSecs(3600), state("graded")),
        deadline(QStringLiteral("in an hour"), kNow.addSecs(3600)),
    };
    ReferenceItem course = deadline(QStringLiteral("a course"), kNow.addSecs(60));
    course.path = QStringLiteral("academics.courses");
    ReferenceItem undated = deadline(QStringLiteral("undated"), kNow);
    undated.details[QStringLiteral("dueAt")] = JSONValue(QString());
    items << course << undated;

    EXPECT_EQ(titlesOf(CanvasSyncLogic::upcomingDeadlines(items, kNow, 7, 10)),
              (QStringList{"in an hour", "tomorrow b", "tomorrow a", "day 7 exactly"}));
    EXPECT_EQ(titlesOf(CanvasSyncLogic::upcomingDeadlines(items, kNow, 7, 2)),
              (QStringList{"in an hour", "tomorrow b"}));
    EXPECT_TRUE(CanvasSyncLogic::upcomingDeadlines(items, kNow, 7, -1).isEmpty());

    // A 24-hour window ends exactly at now + 24 h.
    const QSet<QString> none;
    EXPECT_EQ(titlesOf(CanvasSyncLogic::reminderCandidates(items, kNow, 24, none, kBerlin)),
              (QStringList{"in an hour", "tomorrow b", "tomorrow a"}));
}

TEST(CanvasSyncLogicTest, AReminderKeyHidesItsItemForTheDayItNames) {
    const ReferenceItem withID = deadline(QStringLiteral("[ENG-201] Essay"), kNow.addSecs(7200),
                                          {{QStringLiteral("canvasAssignmentID"), JSONValue(812.0)}});
    const ReferenceItem withoutID = deadline(QStringLiteral("[8 History] Poster"), kNow.addSecs(3600));
    EXPECT_EQ(CanvasSyncLogic::reminderKey(withID, kNow, kBerlin), QStringLiteral("canvas-812-2026-03-05"));
    EXPECT_EQ(CanvasSyncLogic::reminderKey(withoutID, kNow, kBerlin),
              QStringLiteral("canvas-[8 History] Poster-2026-03-05"));
    // 23:30 UTC is already the next day in Berlin.
    EXPECT_EQ(CanvasSyncLogic::reminderKey(withID, at("2026-03-05T23:30:00Z"), kBerlin),
              QStringLiteral("canvas-812-2026-03-06"));

    const QList<ReferenceItem> items{withID, withoutID};
    const QSet<QString> today{QStringLiteral("canvas-812-2026-03-05")};
    EXPECT_EQ(titlesOf(CanvasSyncLogic::reminderCandidates(items, kNow, 24, today, kBerlin)),
              QStringList{"[8 History] Poster"});
    const QDateTime tomorrow = kNow.addDays(1).addSecs(-3 * 3600);
    const QList<ReferenceItem> later{deadline(withID.title, tomorrow.addSecs(3600),
                                              {{QStringLiteral("canvasAssignmentID"), JSONValue(812.0)}})};
    EXPECT_EQ(CanvasSyncLogic::reminderCandidates(later, tomorrow, 24, today, kBerlin).size(), 1);
}

TEST(CanvasSyncLogicTest, ASyncIsDueAfterItsIntervalFromTheLastStart) {
    const QDateTime last = at("2026-03-05T10:00:00Z");
    struct Case {
        std::optional<QDateTime> last;
        QDateTime now;
        int interval;
        bool due;
    };
    const Case cases[] = {
        {std::nullopt, last, 60, true},       {last, last.addSecs(3599), 60, false},
        {last, last.addSecs(3600), 60, true}, {last, last.addSecs(59), 0, false},
        {last, last.addSecs(60), 0, true},    {last, last.addSecs(60), -5, true},
        {last, last.addSecs(-600), 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanvasSyncLogic::syncDue(c.last, c.now, c.interval), c.due)
            << c.now.toString(Qt::ISODate).toStdString() << " interval " << c.interval;
}
