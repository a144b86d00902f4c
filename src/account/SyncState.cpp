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
// Not "backendDates", under which the build before kept the date of the version before when an
// upload's answer was lost: taken as the date of the version held here, that upload would look like
// another computer's. Its dates are left unread; a listed digest tells instead.
const QString kBackendDates = QStringLiteral("heldBackendDates");
const QString kPendingBackendDates = QStringLiteral("pendingBackendDates");

// Each map of dates keeps its whole seconds under its own key, in the one date form every build
// reads, and the milliseconds past them under the key with this suffix, which older builds ignore.
const QString kMillisSuffix = QStringLiteral("Millis");
constexpr int kLastMillisecond = 999;

// An entry without its milliseconds (written by an older build) is only known to its second: it
// compares as that second's last millisecond, as the whole-second comparisons of those builds did,
// so such a file neither uploads nor downloads anything again.
QMap<QString, QDateTime> readDates(const JsonReader& r, const QString& key) {
    QMap<QString, QDateTime> dates;
    if (!r.has(key))
        return dates;
    const QJsonObject object = r.objectValue(key);
    // Lenient: a part that cannot be used leaves its entry at whole-second precision.
    const QJsonValue millisValue = r.object().value(key + kMillisSuffix);
    const QJsonObject millis = millisValue.isObject() ? millisValue.toObject() : QJsonObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto date = it.value().isString() ? parseIsoDateStrict(it.value().toString()) : std::nullopt;
        if (!date)
            r.fail(key, QStringLiteral("expected a date for \"%1\"").arg(it.key()));
        if (!SyncLogic::isSyncable(it.key()))
            continue;
        const QJsonValue part = millis.value(it.key());
        const double ms = part.isDouble() ? part.toDouble() : -1;
        const bool usable = ms >= 0 && ms <= kLastMillisecond && ms == double(qint64(ms));
        dates.insert(it.key(), date->addMSecs(usable ? qint64(ms) : kLastMillisecond));
    }
    return dates;
}

void writeDates(QJsonObject& o, const QString& key, const QMap<QString, QDateTime>& dates) {
    QJsonObject whole;
    QJsonObject millis;
    for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
        const QDateTime utc = it.value().toUTC();
        const int ms = utc.time().msec();
        whole.insert(it.key(), isoDateText(utc.addMSecs(-ms)));
        millis.insert(it.key(), ms);
    }
    o.insert(key, whole);
    if (!millis.isEmpty())
        o.insert(key + kMillisSuffix, millis);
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
    s.pendingBackendDates = readDates(r, kPendingBackendDates);
    s.accountID = r.optString(kAccountID);
    return s;
}

QJsonValue SyncState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kLastSyncAt, lastSyncAt);
    JsonWrite::put(o, kLastError, lastError);
    writeDates(o, kPushedMTimes, pushedMTimes);
    JsonWrite::put(o, kBlobCount, blobCount);
    writeDates(o, kPendingPulls, pendingPulls);
    if (!backendDates.isEmpty())
        writeDates(o, kBackendDates, backendDates);
    if (!pendingBackendDates.isEmpty())
        writeDates(o, kPendingBackendDates, pendingBackendDates);
    JsonWrite::put(o, kAccountID, accountID);
    return o;
}

} // namespace wobblefen
