#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The records a Canvas courses request answers with (asked with include[]=term and
// include[]=total_scores). Keys are Canvas's own; a missing or null optional is absent, a present
// key of the wrong JSON type fails the whole response, other keys are ignored.

struct CanvasTerm {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> startAt; // start_at, a Canvas date text
    std::optional<QString> endAt;   // end_at, a Canvas date text

    bool operator==(const CanvasTerm&) const = default;

    static CanvasTerm fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

// The user's computed score in a course.
struct CanvasEnrollmentScore {
    std::optional<double> computedCurrentScore;
    std::optional<QString> computedCurrentGrade;

    bool operator==(const CanvasEnrollmentScore&) const = default;

    static CanvasEnrollmentScore fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

struct CanvasCourse {
    qint64 id = 0; // required; read exactly, ids pass 2^53
    std::optional<QString> name;
    std::optional<QString> courseCode;    // course_code
    std::optional<QString> workflowState; // workflow_state
    std::optional<CanvasTerm> term;
    std::optional<QList<CanvasEnrollmentScore>> enrollments;

    bool operator==(const CanvasCourse&) const = default;

    static CanvasCourse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    // A whole answer: a JSON array of courses. Throws DecodeError.
    static QList<CanvasCourse> listFromJson(const QJsonValue& value);
};

} // namespace wobblefen
