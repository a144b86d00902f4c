#pragma once

#include "core/JSONValue.h"
#include "memory/ReferenceItem.h"
#include "memory/ReferenceMemoryStore.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// What the Canvas and Classroom deadline and course items share, and the queries over them.
namespace wobblefen::SchoolItems {

inline constexpr char kCoursesPath[] = "academics.courses";
inline constexpr char kDeadlinesPath[] = "academics.deadlines";
inline constexpr char kUnsubmitted[] = "unsubmitted";

// A fresh item of a school sync: a new id, the path, the sync's tag as its source and as a "source"
// detail, both dates `now`.
ReferenceItem newItem(const QString& path, const QString& source, const QDateTime& now);

// Summary parts are joined by a space, a middle dot and a space.
QString joinParts(const QStringList& parts);
// "Due " and the moment with the abbreviated date and short time of the user's locale in `zone`.
QString dueText(const QDateTime& due, const QTimeZone& zone);

// A whole value as an integer without a point (95, -5); any other with two decimals, then trailing
// zeros and a trailing point removed (92.5, 92.46, 0 for 0.004). Non-finite values print as
// "inf", "-inf" or "nan".
QString formatScore(double value);

// A school's numeric id as a detail: a JSON number while a double holds it exactly, its decimal
// text beyond 2^53, where neighbouring ids would collapse into one number (and one reminder key).
JSONValue idDetail(qint64 id);

// The text form of the item's "dueAt" detail read as an internet date-time; none when the detail
// is missing, empty or unreadable.
std::optional<QDateTime> dueDate(const ReferenceItem& item);
// A "submissionState" detail that is missing or exactly "unsubmitted".
bool isOpen(const ReferenceItem& item);
// The text form of a detail; empty when it is missing.
QString detailText(const ReferenceItem& item, const QString& key);

// Open deadline items (either school) due after `now` and at most `windowSeconds` later, soonest
// first, keeping the incoming order among equal due dates.
QList<ReferenceItem> dueWithin(const QList<ReferenceItem>& items, const QDateTime& now, qint64 windowSeconds);

// Builds an item of each record that gives one and stores them in one batch, in order; returns how
// many were built (an item the store refuses counts all the same: the academics sections are built
// in and always confirmed).
template <typename Record, typename Build>
qint64 storeItems(ReferenceMemoryStore& reference, const QList<Record>& records, Build build) {
    QList<ReferenceItem> items;
    for (const Record& record : records) {
        if (std::optional<ReferenceItem> item = build(record))
            items << std::move(*item);
    }
    if (!items.isEmpty())
        reference.upsertItems(items);
    return items.size();
}

// Once the reminded keys pass 200, keeps the 100 naming the latest days ("…-yyyy-MM-dd"), so the
// keys of today survive; keys of the same day are kept in text order.
void boundRemindedKeys(QSet<QString>& keys);

} // namespace wobblefen::SchoolItems
