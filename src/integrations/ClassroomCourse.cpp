#include "integrations/ClassroomCourse.h"

#include "core/Json.h"
#include "integrations/SchoolResponse.h"

#include <QJsonObject>

#include <array>
#include <utility>

namespace wobblefen {

namespace {

// The optional text fields after `id`, in declaration order.
constexpr auto kCourseTextFields =
    std::to_array<std::pair<const char*, std::optional<QString> ClassroomCourse::*>>({
        {"name", &ClassroomCourse::name},
        {"section", &ClassroomCourse::section},
        {"descriptionHeading", &ClassroomCourse::descriptionHeading},
        {"ownerId", &ClassroomCourse::ownerId},
        {"creationTime", &ClassroomCourse::creationTime},
        {"updateTime", &ClassroomCourse::updateTime},
        {"enrollmentCode", &ClassroomCourse::enrollmentCode},
        {"courseState", &ClassroomCourse::courseState},
        {"alternateLink", &ClassroomCourse::alternateLink},
        {"courseGroupEmail", &ClassroomCourse::courseGroupEmail},
    });

} // namespace

ClassroomCourse ClassroomCourse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomCourse"));
    ClassroomCourse course;
    course.id = r.string(QStringLiteral("id"));
    for (const auto& [key, field] : kCourseTextFields)
        course.*field = r.optString(QString::fromLatin1(key));
    return course;
}

QJsonValue ClassroomCourse::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    for (const auto& [key, field] : kCourseTextFields)
        JsonWrite::put(o, QString::fromLatin1(key), this->*field);
    return o;
}

ClassroomCoursesResponse ClassroomCoursesResponse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomCoursesResponse"));
    ClassroomCoursesResponse page;
    if (const auto courses = r.optArray(QStringLiteral("courses")))
        page.courses = SchoolResponse::decodeArray<ClassroomCourse>(*courses, QStringLiteral("courses"),
                                                                    &ClassroomCourse::fromJson);
    page.nextPageToken = r.optString(QStringLiteral("nextPageToken"));
    return page;
}

QJsonValue ClassroomCoursesResponse::toJson() const {
    QJsonObject o;
    if (courses)
        o.insert(QStringLiteral("courses"),
                 JsonWrite::array(*courses, [](const ClassroomCourse& c) { return c.toJson(); }));
    JsonWrite::put(o, QStringLiteral("nextPageToken"), nextPageToken);
    return o;
}

} // namespace wobblefen
