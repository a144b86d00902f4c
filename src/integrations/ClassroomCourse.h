#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The records of Classroom's course list, keys as Google sends them. A missing or null optional is
// absent, a missing required key or a present key of the wrong JSON type fails the whole page,
// other keys are ignored.

struct ClassroomCourse {
    QString id; // required
    std::optional<QString> name;
    std::optional<QString> section;
    std::optional<QString> descriptionHeading;
    std::optional<QString> ownerId;
    std::optional<QString> creationTime;
    std::optional<QString> updateTime;
    std::optional<QString> enrollmentCode;
    std::optional<QString> courseState;
    std::optional<QString> alternateLink;
    std::optional<QString> courseGroupEmail;

    bool operator==(const ClassroomCourse&) const = default;

    static ClassroomCourse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

// One page of the course list.
struct ClassroomCoursesResponse {
    std::optional<QList<ClassroomCourse>> courses; // absent: none
    std::optional<QString> nextPageToken;          // absent or empty: the last page

    bool operator==(const ClassroomCoursesResponse&) const = default;

    static ClassroomCoursesResponse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
