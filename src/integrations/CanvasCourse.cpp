#include "integrations/CanvasCourse.h"

#include "core/Json.h"
#include "integrations/SchoolResponse.h"

#include <QJsonObject>

namespace wobblefen {

CanvasTerm CanvasTerm::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CanvasTerm"));
    CanvasTerm term;
    term.id = r.optInteger64(QStringLiteral("id"));
    term.name = r.optString(QStringLiteral("name"));
    term.startAt = r.optString(QStringLiteral("start_at"));
    term.endAt = r.optString(QStringLiteral("end_at"));
    return term;
}

QJsonValue CanvasTerm::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("start_at"), startAt);
    JsonWrite::put(o, QStringLiteral("end_at"), endAt);
    return o;
}

CanvasEnrollmentScore CanvasEnrollmentScore::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CanvasEnrollmentScore"));
    CanvasEnrollmentScore score;
    score.computedCurrentScore = r.optNumber(QStringLiteral("computed_current_score"));
    score.computedCurrentGrade = r.optString(QStringLiteral("computed_current_grade"));
    return score;
}

QJsonValue CanvasEnrollmentScore::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("computed_current_score"), computedCurrentScore);
    JsonWrite::put(o, QStringLiteral("computed_current_grade"), computedCurrentGrade);
    return o;
}

CanvasCourse CanvasCourse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CanvasCourse"));
    CanvasCourse course;
    course.id = r.integer64(QStringLiteral("id"));
    course.name = r.optString(QStringLiteral("name"));
    course.courseCode = r.optString(QStringLiteral("course_code"));
    course.workflowState = r.optString(QStringLiteral("workflow_state"));
    if (r.has(QStringLiteral("term")))
        course.term = CanvasTerm::fromJson(r.objectValue(QStringLiteral("term")));
    if (const auto enrollments = r.optArray(QStringLiteral("enrollments")))
        course.enrollments = SchoolResponse::decodeArray<CanvasEnrollmentScore>(
            *enrollments, QStringLiteral("enrollments"), &CanvasEnrollmentScore::fromJson);
    return course;
}

QJsonValue CanvasCourse::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("course_code"), courseCode);
    JsonWrite::put(o, QStringLiteral("workflow_state"), workflowState);
    if (term)
        o.insert(QStringLiteral("term"), term->toJson());
    if (enrollments)
        o.insert(QStringLiteral("enrollments"),
                 JsonWrite::array(*enrollments, [](const CanvasEnrollmentScore& e) { return e.toJson(); }));
    return o;
}

QList<CanvasCourse> CanvasCourse::listFromJson(const QJsonValue& value) {
    return SchoolResponse::decodeArray<CanvasCourse>(value, QStringLiteral("courses"),
                                                     &CanvasCourse::fromJson);
}

} // namespace wobblefen
