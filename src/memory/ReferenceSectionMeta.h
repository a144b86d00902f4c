#pragma once

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// The header of one reference section; identified by its path. Read strictly.
struct ReferenceSectionMeta {
    QString path;
    QString title;
    QString summary;        // one line, shown in the table of contents
    bool isCustom = false;  // proposed at run time rather than built in
    bool confirmed = false; // only confirmed sections are listed and take items

    const QString& id() const { return path; }

    bool operator==(const ReferenceSectionMeta&) const = default;

    static ReferenceSectionMeta fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
