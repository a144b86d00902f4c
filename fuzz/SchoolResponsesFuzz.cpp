// Feeds arbitrary bytes to the Canvas and Classroom answer decoders (the first byte picks the
// road), then turns what decodes into reference items the way a sync does. Aborts when a decode
// neither gives a value nor says why, when a date reads back as something it did not say, or when
// a made item breaks what the stores rely on (a title, a valid due date, one of the school sources).
#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "integrations/CanvasDateParser.h"
#include "integrations/CanvasSyncLogic.h"
#include "integrations/ClassroomCourse.h"
#include "integrations/ClassroomCourseWork.h"
#include "integrations/ClassroomDateParser.h"
#include "integrations/ClassroomSyncLogic.h"
#include "integrations/SchoolResponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace wobblefen;

namespace {

// Says which promise broke before aborting, so a found input is quick to place.
void checkAt(bool condition, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "school_responses: check at line %d failed\n", line);
    std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

const QDateTime kNow = QDateTime(QDate(2026, 12, 12), QTime(9, 30), Qt::UTC);

template <typename T> std::optional<T> decoded(const QByteArray& body, T (*decodeValue)(const QJsonValue&)) {
    SchoolResponse::Decoded<T> result = SchoolResponse::decode<T>(body, decodeValue);
    check(result.value.has_value() != !result.error.isEmpty());
    return std::move(result.value);
}

// What we store of a record reads back as the same record.
template <typename T> void checkRoundTrip(const T& record) {
    check(T::fromJson(record.toJson()) == record);
}

void checkItem(const std::optional<ReferenceItem>& item, const char* source) {
    if (!item)
        return;
    check(!item->title.isEmpty());
    check(item->source == QLatin1String(source));
}

void checkDate(const QString& text, std::optional<QDateTime> (*parse)(const std::optional<QString>&)) {
    const std::optional<QDateTime> date = parse(text);
    if (!date)
        return;
    check(date->isValid());
    // Whole seconds written back read as the same instant, to the second.
    const std::optional<QDateTime> again = parse(CanvasDateParser::string(*date));
    check(again && again->toSecsSinceEpoch() == date->toSecsSinceEpoch());
}

void canvas(const QByteArray& body) {
    const auto courses = decoded<QList<CanvasCourse>>(body, &CanvasCourse::listFromJson);
    const auto assignments = decoded<QList<CanvasAssignment>>(body, &CanvasAssignment::listFromJson);
    if (courses) {
        const QList<CanvasCourse> chosen = CanvasSyncLogic::selectAssignmentCourses(*courses);
        check(chosen.size() <= courses->size());
        for (const CanvasCourse& course : *courses) {
            checkRoundTrip(course);
            checkItem(CanvasSyncLogic::courseItem(course, kNow), CanvasSyncLogic::kSource);
        }
    }
    if (assignments) {
        CanvasCourse course;
        course.id = 1;
        course.courseCode = QStringLiteral("BIO 101");
        for (const CanvasAssignment& assignment : *assignments) {
            checkRoundTrip(assignment);
            const auto item = CanvasSyncLogic::deadlineItem(assignment, course, kNow, QTimeZone::utc());
            checkItem(item, CanvasSyncLogic::kSource);
            if (item)
                check(CanvasSyncLogic::dueDate(*item).has_value());
            CanvasSyncLogic::submissionState(assignment);
        }
    }
}

void classroom(const QByteArray& body) {
    const auto courses = decoded<ClassroomCoursesResponse>(body, &ClassroomCoursesResponse::fromJson);
    const auto work = decoded<ClassroomCourseWorkResponse>(body, &ClassroomCourseWorkResponse::fromJson);
    if (courses) {
        checkRoundTrip(*courses);
        const QList<ClassroomCourse> all = courses->courses.value_or(QList<ClassroomCourse>());
        const QList<ClassroomCourse> active = ClassroomSyncLogic::selectActiveCourses(all);
        check(active.size() <= all.size());
        for (const ClassroomCourse& course : all)
            checkItem(ClassroomSyncLogic::courseItem(course, kNow), ClassroomSyncLogic::kSource);
    }
    if (work) {
        checkRoundTrip(*work);
        ClassroomCourse course;
        course.id = QStringLiteral("c1");
        course.name = QStringLiteral("Biology");
        for (const ClassroomCourseWork& item : work->courseWork.value_or(QList<ClassroomCourseWork>())) {
            const auto made = ClassroomSyncLogic::deadlineItem(item, course, kNow, QTimeZone::utc());
            checkItem(made, ClassroomSyncLogic::kSource);
            if (made)
                check(ClassroomSyncLogic::dueDate(*made).has_value());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        canvas(body);
        break;
    case 1:
        classroom(body);
        break;
    default: {
        const QString text = SchoolResponse::text(body);
        checkDate(text, &CanvasDateParser::parse);
        checkDate(text, &ClassroomDateParser::parse);
        break;
    }
    }
    return 0;
}
