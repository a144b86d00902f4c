#include "librarian/MemoryToolLogEntry.h"

#include "core/Json.h"

namespace wobblefen {

namespace {
const QString kName = QStringLiteral("name");
const QString kArgsSummary = QStringLiteral("argsSummary");
const QString kOk = QStringLiteral("ok");
const QString kResultBytes = QStringLiteral("resultBytes");
const QString kTimestamp = QStringLiteral("timestamp");
} // namespace

MemoryToolLogEntry MemoryToolLogEntry::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemoryToolLogEntry"));
    return {r.string(kName), r.string(kArgsSummary), r.boolean(kOk), r.integer64(kResultBytes),
            r.date(kTimestamp)};
}

QJsonValue MemoryToolLogEntry::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kName, name);
    JsonWrite::put(o, kArgsSummary, argsSummary);
    JsonWrite::put(o, kOk, ok);
    JsonWrite::put(o, kResultBytes, resultBytes);
    JsonWrite::put(o, kTimestamp, timestamp);
    return o;
}

} // namespace wobblefen
