#include "integrations/CanvasAssignment.h"

#include "core/Json.h"
#include "integrations/SchoolResponse.h"

#include <QJsonObject>

namespace wobblefen {

CanvasSubmission CanvasSubmission::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CanvasSubmission"));
    CanvasSubmission submission;
    submission.workflowState = r.optString(QStringLiteral("workflow_state"));
    submission.score = r.optNumber(QStringLiteral("score"));
    submission.submittedAt = r.optString(QStringLiteral("submitted_at"));
    return submission;
}

QJsonValue CanvasSubmission::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("workflow_state"), workflowState);
    JsonWrite::put(o, QStringLiteral("score"), score);
    JsonWrite::put(o, QStringLiteral("submitted_at"), submittedAt);
    return o;
}

CanvasAssignment CanvasAssignment::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CanvasAssignment"));
    CanvasAssignment assignment;
    assignment.id = r.integer64(QStringLiteral("id"));
    assignment.name = r.optString(QStringLiteral("name"));
    assignment.dueAt = r.optString(QStringLiteral("due_at"));
    assignment.pointsPossible = r.optNumber(QStringLiteral("points_possible"));
    assignment.htmlURL = r.optString(QStringLiteral("html_url"));
    if (r.has(QStringLiteral("submission")))
        assignment.submission = CanvasSubmission::fromJson(r.objectValue(QStringLiteral("submission")));
    return assignment;
}

QJsonValue CanvasAssignment::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("due_at"), dueAt);
    JsonWrite::put(o, QStringLiteral("points_possible"), pointsPossible);
    JsonWrite::put(o, QStringLiteral("html_url"), htmlURL);
    if (submission)
        o.insert(QStringLiteral("submission"), submission->toJson());
    return o;
}

QList<CanvasAssignment> CanvasAssignment::listFromJson(const QJsonValue& value) {
    return SchoolResponse::decodeArray<CanvasAssignment>(value, QStringLiteral("assignments"),
                                                         &CanvasAssignment::fromJson);
}

} // namespace wobblefen
