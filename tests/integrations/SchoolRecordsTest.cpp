#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "integrations/CanvasDateParser.h"
#include "integrations/CanvasError.h"
#include "integrations/ClassroomCourse.h"
#include "integrations/ClassroomCourseWork.h"
#include "integrations/ClassroomDateParser.h"
#include "integrations/ClassroomError.h"
#include "integrations/SchoolItems.h"
#include "integrations/SchoolResponse.h"
#include "integrations/SchoolSyncState.h"

#include "SchoolTestSupport.h"
#include "support/FakeClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::schoolFixture;

namespace {

template <typename T>
SchoolResponse::Decoded<T> decodeText(const char* json, T (*decodeValue)(const QJsonValue&)) {
    return SchoolResponse::decode<T>(QByteArray(json), decodeValue);
}

} // namespace

TEST(CanvasRecordsTest, RealisticCoursesDecodeWithNullsAbsentAndBigIdsExact) {
    const auto decoded =
        SchoolResponse::decode(schoolFixture("canvas-courses.json"), &CanvasCourse::listFromJson);
    ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
    const QList<CanvasCourse>& courses = *decoded.value;
    ASSERT_EQ(courses.size(), 5);
    EXPECT_EQ(courses[0].id, Q_INT64_C(20960000000210310)); // beyond 2^53, not rounded
    EXPECT_EQ(courses[0].term->name, QStringLiteral("Spring 2026"));
    EXPECT_EQ(courses[0].enrollments->first().computedCurrentScore, 91.456);
    EXPECT_EQ(courses[0].enrollments->first().computedCurrentGrade, QStringLiteral("A-"));
    EXPECT_FALSE(courses[1].term->endAt); // null
    EXPECT_FALSE(courses[1].enrollments->first().computedCurrentScore);
    EXPECT_FALSE(courses[3].term);
    EXPECT_TRUE(courses[3].enrollments->isEmpty());
    EXPECT_FALSE(courses[4].courseCode);
    EXPECT_FALSE(courses[4].enrollments);
    // What is read writes back with the same keys.
    EXPECT_EQ(CanvasCourse::fromJson(courses[0].toJson()), courses[0]);
}

TEST(CanvasRecordsTest, AssignmentsReadNullAndMissingSubmissionAlike) {
    const auto decoded =
        SchoolResponse::decode(schoolFixture("canvas-assignments.json"), &CanvasAssignment::listFromJson);
    ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
    const QList<CanvasAssignment>& assignments = *decoded.value;
    ASSERT_EQ(assignments.size(), 5);
    EXPECT_EQ(assignments[0].id, Q_INT64_C(20960000000853302));
    EXPECT_EQ(assignments[0].submission->score, 48.5);
    EXPECT_EQ(assignments[1].pointsPossible, 20.0);
    EXPECT_FALSE(assignments[1].submission->score);
    EXPECT_FALSE(assignments[2].submission); // null
    EXPECT_FALSE(assignments[2].dueAt);
    EXPECT_FALSE(assignments[4].submission); // missing
    EXPECT_FALSE(assignments[4].name);
    EXPECT_EQ(CanvasAssignment::fromJson(assignments[0].toJson()), assignments[0]);
}

TEST(CanvasRecordsTest, AWrongShapeAnywhereFailsTheWholeList) {
    struct Case {
        const char* json;
        const char* problem; // a fragment of the decoder's message
    };
    const Case courses[] = {
        {R"([{"id": 1}, {"id": "2"}])", "[1] CanvasCourse.id: expected a number, found a string"},
        {R"([{"id": 12.5}])", "CanvasCourse.id: expected an integer"},
        {R"([{"name": "No id"}])", "CanvasCourse.id: missing"},
        {R"([{"id": 1, "course_code": 101}])", "CanvasCourse.course_code"},
        {R"([{"id": 1, "term": "Spring"}])", "CanvasCourse.term"},
        {R"([{"id": 1, "enrollments": [{"computed_current_score": "88"}]}])", "computed_current_score"},
        {R"([{"id": 1, "term": {"id": 1.5}}])", "CanvasTerm.id"},
        {R"({"errors": [{"message": "not a list"}]})", "expected an array of courses"},
        {"while(1);[]", "not valid JSON"},
    };
    for (const Case& c : courses) {
        const auto decoded = decodeText(c.json, &CanvasCourse::listFromJson);
        EXPECT_FALSE(decoded.value) << c.json;
        EXPECT_TRUE(decoded.error.contains(QString::fromUtf8(c.problem))) << decoded.error.toStdString();
    }
    const auto submission =
        decodeText(R"([{"id": 1, "submission": "graded"}])", &CanvasAssignment::listFromJson);
    EXPECT_FALSE(submission.value);
    const auto onlyId =
        decodeText(R"([{"id": 7, "unknown": {"deep": [1, 2]}}])", &CanvasCourse::listFromJson);
    ASSERT_TRUE(onlyId.value);
    EXPECT_EQ(onlyId.value->first(), CanvasCourse{.id = 7});
}

TEST(ClassroomRecordsTest, PagesReadPartialTimesAndIgnoreUnknownKeys) {
    const auto work = SchoolResponse::decode(schoolFixture("classroom-coursework.json"),
                                             &ClassroomCourseWorkResponse::fromJson);
    ASSERT_TRUE(work.value) << work.error.toStdString();
    const QList<ClassroomCourseWork>& list = *work.value->courseWork;
    ASSERT_EQ(list.size(), 6);
    EXPECT_FALSE(list[0].dueDate);
    EXPECT_EQ(list[1].dueTime, (ClassroomTime{2, 50, std::nullopt, std::nullopt}));
    EXPECT_EQ(list[3].dueTime, (ClassroomTime{std::nullopt, 35, std::nullopt, std::nullopt}));
    EXPECT_EQ(list[1].maxPoints, 12.5);
    EXPECT_FALSE(work.value->nextPageToken);

    const auto courses =
        SchoolResponse::decode(schoolFixture("classroom-courses.json"), &ClassroomCoursesResponse::fromJson);
    ASSERT_TRUE(courses.value) << courses.error.toStdString();
    EXPECT_EQ(courses.value->courses->size(), 3);
    EXPECT_EQ(courses.value->courses->at(0).section, QStringLiteral("Period 2"));
    EXPECT_EQ(courses.value->nextPageToken,
              QStringLiteral("CioKKBImCJDJ2OmKLRIdCg5iDAjs5PywBRCAnK6tAgoLCICAgICAsuHZ7QE="));
    EXPECT_EQ(ClassroomCoursesResponse::fromJson(courses.value->toJson()), *courses.value);

    for (const char* empty : {"{}", R"({"courses": []})", R"({"courses": null, "nextPageToken": ""})"}) {
        const auto page = decodeText(empty, &ClassroomCoursesResponse::fromJson);
        ASSERT_TRUE(page.value) << empty;
        EXPECT_TRUE(page.value->courses.value_or(QList<ClassroomCourse>()).isEmpty());
    }
}

TEST(ClassroomRecordsTest, AWrongShapeAnywhereFailsThePage) {
    const char* courses[] = {
        R"({"courses": [{"name": "No id"}]})",
        R"({"courses": [{"id": 42}]})",
        R"({"courses": {"id": "1"}})",
        R"({"nextPageToken": 3})",
        R"([])",
    };
    for (const char* json : courses)
        EXPECT_FALSE(decodeText(json, &ClassroomCoursesResponse::fromJson).value) << json;
    const char* work[] = {
        R"({"courseWork": [{"id": "1"}]})",
        R"({"courseWork": [{"courseId": "c", "id": "1", "dueDate": "2026-03-05"}]})",
        R"({"courseWork": [{"courseId": "c", "id": "1", "dueTime": {"hours": 2.5}}]})",
        R"({"courseWork": [{"courseId": "c", "id": "1", "maxPoints": "100"}]})",
    };
    for (const char* json : work)
        EXPECT_FALSE(decodeText(json, &ClassroomCourseWorkResponse::fromJson).value) << json;
}

TEST(SchoolErrorsTest, DescriptionsAreTheFixedTexts) {
    const QString body300 = QString(300, QLatin1Char('x'));
    const QString body200 = QString(200, QLatin1Char('x'));
    const std::pair<QString, QString> cases[] = {
        {CanvasError::notConfigured(QStringLiteral("no API token")).description(),
         QStringLiteral("Canvas not configured: no API token")},
        {CanvasError::http(500, body300).description(), QStringLiteral("Canvas error 500: ") + body200},
        {CanvasError::http(-1, QString()).description(), QStringLiteral("Canvas error -1: ")},
        {CanvasError::decoding(body300).description(),
         QStringLiteral("Canvas response not understood: ") + body200},
        {CanvasError::invalidToken().description(),
         QStringLiteral("Canvas token rejected (401) \u2014 generate a fresh token")},
        {ClassroomError::notConfigured(QStringLiteral("no session token")).description(),
         QStringLiteral("Classroom not configured: no session token")},
        {ClassroomError::missingScope(QStringLiteral("{}")).description(),
         QStringLiteral("Google Classroom missing scope (403): {}")},
        {ClassroomError::http(500, QString(1000, QLatin1Char('x'))).description(),
         QStringLiteral("Classroom error 500: ") + body200},
        {ClassroomError::decoding(QStringLiteral("bad")).description(),
         QStringLiteral("Classroom response not understood: bad")},
        {ClassroomError::invalidToken().description(),
         QStringLiteral("Google Classroom token rejected (401) \u2014 re-authenticate with Classroom scope")},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
    // Characters are what people see: a flag is one.
    const QString flags =
        QString(250, QLatin1Char('a')).replace(0, 1, QStringLiteral("\U0001F1F0\U0001F1F7"));
    EXPECT_EQ(CanvasError::http(400, flags).description(),
              QStringLiteral("Canvas error 400: ") + flags.left(203));
    EXPECT_EQ(CanvasError::http(500, QStringLiteral("a")), CanvasError::http(500, QStringLiteral("a")));
    EXPECT_FALSE(CanvasError::http(500, QStringLiteral("a")) == CanvasError::http(501, QStringLiteral("a")));
}

TEST(SchoolResponseTest, ABodyThatIsNotUtf8ReadsAsEmptyText) {
    EXPECT_EQ(SchoolResponse::text(QByteArray("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(SchoolResponse::text(QByteArray("\xff\xfe bad")), QString());
}

TEST(SchoolDatesTest, InternetDateTimesWithAZoneOnly) {
    const std::pair<std::optional<QString>, std::optional<QDateTime>> cases[] = {
        {QStringLiteral("2026-03-05T23:59:00Z"), at("2026-03-05T23:59:00Z")},
        {QStringLiteral("2026-03-05T23:59:00.000Z"), at("2026-03-05T23:59:00Z")},
        {QStringLiteral("2026-03-05T18:59:00-05:00"), at("2026-03-05T23:59:00Z")},
        {QStringLiteral("2026-03-05T18:59:00.250+09:00"), at("2026-03-05T09:59:00.250Z")},
        {QStringLiteral("2026-03-05"), std::nullopt},
        {QStringLiteral("2026-03-05 23:59:00Z"), std::nullopt},
        {QStringLiteral("2026-03-05T23:59:00"), std::nullopt},
        {QStringLiteral("2026-02-30T10:00:00Z"), std::nullopt},
        {QStringLiteral(" 2026-03-05T23:59:00Z"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CanvasDateParser::parse(text), expected)
            << text.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(ClassroomDateParser::parse(text), expected);
    }
    EXPECT_EQ(CanvasDateParser::string(*CanvasDateParser::parse(QStringLiteral("2026-03-05T18:59:00-05:00"))),
              QStringLiteral("2026-03-05T23:59:00Z"));
    EXPECT_EQ(ClassroomDateParser::string(at("2026-03-05T04:59:00.900Z")),
              QStringLiteral("2026-03-05T04:59:00Z"));
}

TEST(SchoolDatesTest, ClassroomDueTimesAreUtcWithMissingPartsZero) {
    const QTimeZone seoul("Asia/Seoul");
    const auto work = [](std::optional<ClassroomDate> date, std::optional<ClassroomTime> time) {
        ClassroomCourseWork w;
        w.dueDate = date;
        w.dueTime = time;
        return w;
    };
    const ClassroomDate day{2026, 3, 5};
    const std::pair<ClassroomCourseWork, std::optional<QDateTime>> cases[] = {
        // Only a date: 23:59 of that day where the user is.
        {work(day, std::nullopt), at("2026-03-05T23:59:00+09:00")},
        {work(day, ClassroomTime{14, 59, {}, {}}), at("2026-03-05T14:59:00Z")}, // 23:59 in Seoul
        {work(day, ClassroomTime{2, {}, {}, {}}), at("2026-03-05T02:00:00Z")},
        {work(day, ClassroomTime{{}, 35, {}, {}}), at("2026-03-05T00:35:00Z")},
        {work(day, ClassroomTime{}), at("2026-03-05T00:00:00Z")},
        {work(day, ClassroomTime{15, {}, {}, {}}), at("2026-03-05T15:00:00Z")},
        {work(day, ClassroomTime{9, 5, 7, 500}), at("2026-03-05T09:05:07Z")},
        {work(ClassroomDate{2026, 3, {}}, std::nullopt), std::nullopt},
        {work(ClassroomDate{2026, 13, 1}, std::nullopt), std::nullopt},
        // A year no stored date text can carry.
        {work(ClassroomDate{12021, 6, 9}, ClassroomTime{{}, 35, {}, {}}), std::nullopt},
        {work(ClassroomDate{0, 6, 9}, std::nullopt), std::nullopt},
        {work(day, ClassroomTime{25, 0, {}, {}}), std::nullopt},
        {work(std::nullopt, ClassroomTime{14, 59, {}, {}}), std::nullopt},
    };
    for (const auto& [courseWork, expected] : cases)
        EXPECT_EQ(ClassroomDateParser::dueDate(courseWork, seoul), expected)
            << QString::fromUtf8(QJsonDocument(courseWork.toJson().toObject()).toJson(QJsonDocument::Compact))
                   .toStdString();
}

TEST(SchoolItemsTest, ScoresPrintWholeOrWithUpToTwoDecimals) {
    const std::pair<double, const char*> cases[] = {
        {95.0, "95"}, {-5.0, "-5"},   {92.5, "92.5"}, {92.456, "92.46"}, {0.004, "0"},
        {7.999, "8"}, {7.25, "7.25"}, {12.5, "12.5"}, {0.0, "0"},        {1e20, "100000000000000000000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(SchoolItems::formatScore(value), QString::fromLatin1(text)) << value;
    EXPECT_EQ(SchoolItems::formatScore(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
}

TEST(SchoolItemsTest, IdsBeyondADoublesRangeStayExactAsText) {
    EXPECT_EQ(SchoolItems::idDetail(812), JSONValue(812.0));
    EXPECT_EQ(SchoolItems::idDetail(Q_INT64_C(9007199254740992)).displayString(),
              QStringLiteral("9007199254740992"));
    // Neighbours beyond 2^53 would share one double, and with it one reminder key.
    EXPECT_EQ(SchoolItems::idDetail(Q_INT64_C(20960000000853303)),
              JSONValue(QStringLiteral("20960000000853303")));
    EXPECT_NE(SchoolItems::idDetail(Q_INT64_C(20960000000853302)).displayString(),
              SchoolItems::idDetail(Q_INT64_C(20960000000853303)).displayString());
}

TEST(SchoolItemsTest, RemindedKeysPast200KeepTheHundredOfTheLatestDays) {
    QSet<QString> keys;
    for (int i = 0; i < 201; ++i)
        keys.insert(QStringLiteral("canvas-%1-2026-03-%2").arg(i).arg(1 + i % 28, 2, 10, QLatin1Char('0')));
    QSet<QString> two = keys;
    two.remove(*two.begin());
    SchoolItems::boundRemindedKeys(two);
    EXPECT_EQ(two.size(), 200);

    keys.insert(QStringLiteral("odd key without a day"));
    SchoolItems::boundRemindedKeys(keys);
    ASSERT_EQ(keys.size(), 100);
    // Days 28 down to 15 fill the hundred: 7 keys each on days 28..15 is 98, then 2 of day 14.
    int fromDay28 = 0;
    for (const QString& key : std::as_const(keys)) {
        EXPECT_GE(key.right(2).toInt(), 14) << key.toStdString();
        fromDay28 += key.endsWith(QStringLiteral("-28"));
    }
    EXPECT_EQ(fromDay28, 7);
}

TEST(SchoolSyncStateTest, EveryKeyIsOptionalAndTheWrongTypeFails) {
    const SchoolSyncState onlyStatus = SchoolSyncState::fromJson(QJsonObject{{"lastStatus", "failed"}});
    SchoolSyncState expected;
    expected.lastStatus = QStringLiteral("failed");
    EXPECT_EQ(onlyStatus, expected);
    EXPECT_EQ(SchoolSyncState::fromJson(QJsonObject{}).lastStatus, QStringLiteral("never synced"));

    SchoolSyncState full;
    full.lastSyncAt = at("2026-03-05T10:00:00Z");
    full.lastStatus = QStringLiteral("ok");
    full.courseCount = 3;
    full.deadlineCount = 12;
    full.remindedKeys = {QStringLiteral("b"), QStringLiteral("a")};
    const QJsonObject written = full.toJson().toObject();
    EXPECT_FALSE(written.contains(QStringLiteral("lastError")));
    EXPECT_EQ(written.value(QStringLiteral("remindedKeys")).toArray(), (QJsonArray{"a", "b"}));
    EXPECT_EQ(SchoolSyncState::fromJson(written), full);

    for (const QJsonObject& bad :
         {QJsonObject{{"courseCount", "3"}}, QJsonObject{{"remindedKeys", "a"}},
          QJsonObject{{"lastSyncAt", 5}}, QJsonObject{{"remindedKeys", QJsonArray{1}}}})
        EXPECT_THROW(SchoolSyncState::fromJson(bad), DecodeError);
}
