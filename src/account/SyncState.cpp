#include "account/SyncState.h"

#include "account/SyncLogic.h"
#include "core/Json.h"

namespace wobblefen {

namespace {

const QString kLastSyncAt = QStringLiteral("lastSyncAt");
const QString kLastError = QStringLiteral("lastError");
const QString kPushedMTimes = QStringLiteral("pushedMTimes");
const QString kBlobCount = QStringLiteral("blobCount");
const QString kPendingPulls = QStringLiteral("pendingPulls");
const QString kAccountID = QStringLiteral("accountID");
const QString kBackendDates = QStringLiteral("backendDates");

QMap<QString, QDateTime> readDates(const JsonReader& r, const QString& key) {
    QMap<QString, QDateTime> dates;
    if (!r.has(key))
        return dates;
    const QJsonObject object = r.objectValue(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto date = it.value().isString() ? parseIsoDateStrict(it.value().toString()) : std::nullopt;
        if (!date)
            r.fail(key, QStringLiteral("expected a date for \"%1\"").arg(it.key()));
        if (SyncLogic::isSyncable(it.key()))
            dates.insert(it.key(), *date);
    }
    return dates;
}

QJsonObject writeDates(const QMap<QString, QDateTime>& dates) {
    QJsonObject object;
    for (auto it = dates.cbegin(); it != dates.cend(); ++it)
        object.insert(it.key(), isoDateText(it.value()));
    return object;
}

} // namespace

SyncState SyncState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("SyncState"));
    SyncState s;
    s.lastSyncAt = r.optDate(kLastSyncAt);
    s.lastError = r.optString(kLastError);
    s.pushedMTimes = readDates(r, kPushedMTimes);
    s.blobCount = r.integer(kBlobCount, 0);
    s.pendingPulls = readDates(r, kPendingPulls);
    s.backendDates = readDates(r, kBackendDates);
    s.accountID = r.optString(kAccountID);
    return s;
}

QJsonValue SyncState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kLastSyncAt, lastSyncAt);
    JsonWrite::put(o, kLastError, lastError);
    JsonWrite::put(o, kPushedMTimes, writeDates(pushedMTimes));
    JsonWrite::put(o, kBlobCount, blobCount);
    JsonWrite::put(o, kPendingPulls, writeDates(pendingPulls));
    if (!backendDates.isEmpty())
        JsonWrite::put(o, kBackendDates, writeDates(backendDates));
    JsonWrite::put(o, kAccountID, accountID);
    return o;
}

} // namespace wobblefen
