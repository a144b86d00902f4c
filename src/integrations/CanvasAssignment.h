#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The records a Canvas assignments request answers with (asked with include[]=submission). Read as
// the course records are.

// The user's submission for an assignment.
struct CanvasSubmission {
    std::optional<QString> workflowState; // workflow_state
    std::optional<double> score;
    std::optional<QString> submittedAt; // submitted_at

    bool operator==(const CanvasSubmission&) const = default;

    static CanvasSubmission fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

struct CanvasAssignment {
    qint64 id = 0; // required; read exactly, ids pass 2^53
    std::optional<QString> name;
    std::optional<QString> dueAt;         // due_at, a Canvas date text
    std::optional<double> pointsPossible; // points_possible
    std::optional<QString> htmlURL;       // html_url
    std::optional<CanvasSubmission> submission;

    bool operator==(const CanvasAssignment&) const = default;

    static CanvasAssignment fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    // A whole answer: a JSON array of assignments. Throws DecodeError.
    static QList<CanvasAssignment> listFromJson(const QJsonValue& value);
};

} // namespace wobblefen
