#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// One stretch of time during which one application was frontmost. The activity tracker keeps
// the duration and the active flag up to date; the record computes nothing. Read strictly.
struct ActivitySession {
    ActivitySession() = default;
    ActivitySession(QUuid id, QString applicationName, QString bundleIdentifier,
                    std::optional<QString> windowTitle, QDateTime startedAt, std::optional<QDateTime> endedAt,
                    double durationSeconds, bool isActive)
        : id(id), applicationName(std::move(applicationName)), bundleIdentifier(std::move(bundleIdentifier)),
          windowTitle(std::move(windowTitle)), startedAt(std::move(startedAt)), endedAt(std::move(endedAt)),
          durationSeconds(durationSeconds), isActive(isActive) {}
    // An open session without a window title, as the tracker creates them.
    ActivitySession(QUuid id, QString applicationName, QString bundleIdentifier, QDateTime startedAt,
                    double durationSeconds, bool isActive)
        : ActivitySession(id, std::move(applicationName), std::move(bundleIdentifier), std::nullopt,
                          std::move(startedAt), std::nullopt, durationSeconds, isActive) {}

    QUuid id;
    QString applicationName;
    // The application id; sessions are told apart by it.
    QString bundleIdentifier;
    std::optional<QString> windowTitle;
    QDateTime startedAt;
    // None while the session is open.
    std::optional<QDateTime> endedAt;
    double durationSeconds = 0;
    // Whether the user counted as active at the latest update; false once closed.
    bool isActive = false;

    bool operator==(const ActivitySession&) const = default;

    static ActivitySession fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
