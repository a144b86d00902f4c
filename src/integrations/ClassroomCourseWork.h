#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The records of a course's coursework list, read as the course records are. Google leaves out
// fields whose value is 0, so every part of a date and a time is optional.

struct ClassroomDate {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;

    bool operator==(const ClassroomDate&) const = default;

    static ClassroomDate fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

// A time of day in UTC.
struct ClassroomTime {
    std::optional<int> hours;
    std::optional<int> minutes;
    std::optional<int> seconds;
    std::optional<int> nanos; // read, never used

    bool operator==(const ClassroomTime&) const = default;

    static ClassroomTime fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

struct ClassroomCourseWork {
    QString courseId; // required
    QString id;       // required
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> state;
    std::optional<QString> alternateLink;
    std::optional<QString> creationTime;
    std::optional<QString> updateTime;
    std::optional<ClassroomDate> dueDate;
    std::optional<ClassroomTime> dueTime;
    std::optional<double> maxPoints;
    std::optional<QString> workType;
    std::optional<QString> assigneeMode;

    bool operator==(const ClassroomCourseWork&) const = default;

    static ClassroomCourseWork fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

// One page of a course's coursework.
struct ClassroomCourseWorkResponse {
    std::optional<QList<ClassroomCourseWork>> courseWork; // absent: none
    std::optional<QString> nextPageToken;                 // absent or empty: the last page

    bool operator==(const ClassroomCourseWorkResponse&) const = default;

    static ClassroomCourseWorkResponse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
