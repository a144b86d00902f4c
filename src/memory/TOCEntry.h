#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

namespace wobblefen {

// One line of the reference table of contents; identified by its path.
struct TOCEntry {
    TOCEntry() = default;
    TOCEntry(QString path, QString title, int itemCount, QString summary,
             std::optional<QDateTime> lastUpdatedAt = std::nullopt)
        : path(std::move(path)), title(std::move(title)), itemCount(itemCount), summary(std::move(summary)),
          lastUpdatedAt(std::move(lastUpdatedAt)) {}

    QString path;
    QString title;
    int itemCount = 0; // items filed under exactly this path
    QString summary;
    std::optional<QDateTime> lastUpdatedAt; // latest item update; absent without items

    const QString& id() const { return path; }

    bool operator==(const TOCEntry&) const = default;

    static TOCEntry fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
