#include "integrations/SchoolItems.h"

#include "core/DisplayDates.h"
#include "core/Uuid.h"
#include "integrations/CanvasDateParser.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace wobblefen::SchoolItems {

namespace {

constexpr qsizetype kKeysKeptBeyond = 200;
constexpr qsizetype kKeysKept = 100;
// Integers up to 2^53 are exact in a double.
constexpr qint64 kExactInDouble = qint64(1) << 53;

// The day a reminder key names, or empty text for a key without one.
QString keyDay(const QString& key) {
    static const QRegularExpression day(QStringLiteral("-(\\d{4}-\\d{2}-\\d{2})$"));
    const QRegularExpressionMatch match = day.match(key);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

ReferenceItem newItem(const QString& path, const QString& source, const QDateTime& now) {
    ReferenceItem item;
    item.id = newUuid();
    item.path = path;
    item.source = source;
    item.createdAt = now;
    item.updatedAt = now;
    item.details.emplace(QStringLiteral("source"), JSONValue(source));
    return item;
}

QString joinParts(const QStringList& parts) {
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString dueText(const QDateTime& due, const QTimeZone& zone) {
    return QStringLiteral("Due ") + DisplayDates::abbreviatedDateTime(due, zone);
}

QString formatScore(double value) {
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18)
        return QString::number(qint64(value));
    QString text = QString::asprintf("%.2f", value);
    if (!std::isfinite(value))
        return text;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

JSONValue idDetail(qint64 id) {
    if (id >= -kExactInDouble && id <= kExactInDouble)
        return JSONValue(double(id));
    return JSONValue(QString::number(id));
}

QString detailText(const ReferenceItem& item, const QString& key) {
    const auto found = item.details.find(key);
    return found == item.details.end() ? QString() : found->second.displayString();
}

std::optional<QDateTime> dueDate(const ReferenceItem& item) {
    return CanvasDateParser::parse(detailText(item, QStringLiteral("dueAt")));
}

bool isOpen(const ReferenceItem& item) {
    const auto found = item.details.find(QStringLiteral("submissionState"));
    return found == item.details.end() || found->second.displayString() == QLatin1String(kUnsubmitted);
}

QList<ReferenceItem> dueWithin(const QList<ReferenceItem>& items, const QDateTime& now,
                               qint64 windowSeconds) {
    struct Dated {
        QDateTime due;
        ReferenceItem item;
    };
    const QDateTime end = now.addSecs(windowSeconds);
    QList<Dated> kept;
    for (const ReferenceItem& item : items) {
        if (item.path != QLatin1String(kDeadlinesPath) || !isOpen(item))
            continue;
        const std::optional<QDateTime> due = dueDate(item);
        if (due && *due > now && *due <= end)
            kept << Dated{*due, item};
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Dated& a, const Dated& b) { return a.due < b.due; });
    QList<ReferenceItem> result;
    result.reserve(kept.size());
    for (Dated& dated : kept)
        result << std::move(dated.item);
    return result;
}

void boundRemindedKeys(QSet<QString>& keys) {
    if (keys.size() <= kKeysKeptBeyond)
        return;
    QList<std::pair<QString, QString>> byDay; // (day, key)
    byDay.reserve(keys.size());
    for (const QString& key : std::as_const(keys))
        byDay.append({keyDay(key), key});
    std::sort(byDay.begin(), byDay.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QSet<QString> kept;
    for (qsizetype i = 0; i < kKeysKept; ++i)
        kept.insert(byDay.at(i).second);
    keys = std::move(kept);
}

} // namespace wobblefen::SchoolItems
