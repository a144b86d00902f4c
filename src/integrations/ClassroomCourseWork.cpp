#include "integrations/ClassroomCourseWork.h"

#include "core/Json.h"
#include "integrations/SchoolResponse.h"

#include <QJsonObject>

#include <array>
#include <utility>

namespace wobblefen {

namespace {

constexpr auto kCourseWorkTextFields =
    std::to_array<std::pair<const char*, std::optional<QString> ClassroomCourseWork::*>>({
        {"title", &ClassroomCourseWork::title},
        {"description", &ClassroomCourseWork::description},
        {"state", &ClassroomCourseWork::state},
        {"alternateLink", &ClassroomCourseWork::alternateLink},
        {"creationTime", &ClassroomCourseWork::creationTime},
        {"updateTime", &ClassroomCourseWork::updateTime},
        {"workType", &ClassroomCourseWork::workType},
        {"assigneeMode", &ClassroomCourseWork::assigneeMode},
    });

} // namespace

ClassroomDate ClassroomDate::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomDate"));
    return ClassroomDate{r.optInteger(QStringLiteral("year")), r.optInteger(QStringLiteral("month")),
                         r.optInteger(QStringLiteral("day"))};
}

QJsonValue ClassroomDate::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("year"), year);
    JsonWrite::put(o, QStringLiteral("month"), month);
    JsonWrite::put(o, QStringLiteral("day"), day);
    return o;
}

ClassroomTime ClassroomTime::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomTime"));
    return ClassroomTime{r.optInteger(QStringLiteral("hours")), r.optInteger(QStringLiteral("minutes")),
                         r.optInteger(QStringLiteral("seconds")), r.optInteger(QStringLiteral("nanos"))};
}

QJsonValue ClassroomTime::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("hours"), hours);
    JsonWrite::put(o, QStringLiteral("minutes"), minutes);
    JsonWrite::put(o, QStringLiteral("seconds"), seconds);
    JsonWrite::put(o, QStringLiteral("nanos"), nanos);
    return o;
}

ClassroomCourseWork ClassroomCourseWork::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomCourseWork"));
    ClassroomCourseWork work;
    work.courseId = r.string(QStringLiteral("courseId"));
    work.id = r.string(QStringLiteral("id"));
    for (const auto& [key, field] : kCourseWorkTextFields)
        work.*field = r.optString(QString::fromLatin1(key));
    if (r.has(QStringLiteral("dueDate")))
        work.dueDate = ClassroomDate::fromJson(r.objectValue(QStringLiteral("dueDate")));
    if (r.has(QStringLiteral("dueTime")))
        work.dueTime = ClassroomTime::fromJson(r.objectValue(QStringLiteral("dueTime")));
    work.maxPoints = r.optNumber(QStringLiteral("maxPoints"));
    return work;
}

QJsonValue ClassroomCourseWork::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("courseId"), courseId);
    JsonWrite::put(o, QStringLiteral("id"), id);
    for (const auto& [key, field] : kCourseWorkTextFields)
        JsonWrite::put(o, QString::fromLatin1(key), this->*field);
    if (dueDate)
        o.insert(QStringLiteral("dueDate"), dueDate->toJson());
    if (dueTime)
        o.insert(QStringLiteral("dueTime"), dueTime->toJson());
    JsonWrite::put(o, QStringLiteral("maxPoints"), maxPoints);
    return o;
}

ClassroomCourseWorkResponse ClassroomCourseWorkResponse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ClassroomCourseWorkResponse"));
    ClassroomCourseWorkResponse page;
    if (const auto work = r.optArray(QStringLiteral("courseWork")))
        page.courseWork = SchoolResponse::decodeArray<ClassroomCourseWork>(
            *work, QStringLiteral("courseWork"), &ClassroomCourseWork::fromJson);
    page.nextPageToken = r.optString(QStringLiteral("nextPageToken"));
    return page;
}

QJsonValue ClassroomCourseWorkResponse::toJson() const {
    QJsonObject o;
    if (courseWork)
        o.insert(QStringLiteral("courseWork"),
                 JsonWrite::array(*courseWork, [](const ClassroomCourseWork& c) { return c.toJson(); }));
    JsonWrite::put(o, QStringLiteral("nextPageToken"), nextPageToken);
    return o;
}

} // namespace wobblefen
