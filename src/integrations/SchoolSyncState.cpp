#include "integrations/SchoolSyncState.h"

#include "core/Json.h"
#include "integrations/SchoolItems.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace wobblefen {

void SchoolSyncState::recordSuccess(const QDateTime& startedAt, qint64 courses, qint64 deadlines) {
    lastSyncAt = startedAt;
    lastStatus = QStringLiteral("ok");
    lastError.reset();
    courseCount = courses;
    deadlineCount = deadlines;
    SchoolItems::boundRemindedKeys(remindedKeys);
}

void SchoolSyncState::recordFailure(const QDateTime& startedAt, const QString& error) {
    lastSyncAt = startedAt;
    lastStatus = QStringLiteral("failed");
    lastError = error;
}

SchoolSyncState SchoolSyncState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("SchoolSyncState"));
    SchoolSyncState state;
    state.lastSyncAt = r.optDate(QStringLiteral("lastSyncAt"));
    state.lastStatus = r.string(QStringLiteral("lastStatus"), state.lastStatus);
    state.lastError = r.optString(QStringLiteral("lastError"));
    state.courseCount = r.integer64(QStringLiteral("courseCount"), state.courseCount);
    state.deadlineCount = r.integer64(QStringLiteral("deadlineCount"), state.deadlineCount);
    const QStringList keys = r.stringList(QStringLiteral("remindedKeys"), {});
    state.remindedKeys = QSet<QString>(keys.cbegin(), keys.cend());
    return state;
}

QJsonValue SchoolSyncState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("lastSyncAt"), lastSyncAt);
    JsonWrite::put(o, QStringLiteral("lastStatus"), lastStatus);
    JsonWrite::put(o, QStringLiteral("lastError"), lastError);
    JsonWrite::put(o, QStringLiteral("courseCount"), courseCount);
    JsonWrite::put(o, QStringLiteral("deadlineCount"), deadlineCount);
    QStringList keys(remindedKeys.cbegin(), remindedKeys.cend());
    std::sort(keys.begin(), keys.end());
    JsonWrite::put(o, QStringLiteral("remindedKeys"), keys);
    return o;
}

} // namespace wobblefen
