#pragma once

#include "records/AssistantRole.h"
#include "records/CoachMode.h"
#include "records/CompanionPersona.h"
#include "records/VovDataSource.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The user's settings: "settings.json" in the data folder. Missing or null keys read as their
// defaults; a present value of the wrong type fails the whole file.
struct VovSettings {
    // Password managers and keyring tools that are never captured: the macOS bundle ids, then the
    // Linux application ids of the same kind of application (desktop-file id or WM_CLASS).
    static const QStringList& defaultExcludedBundleIDs();
    static const QString& defaultCanvasBaseURL();

    qint64 version = 1;
    CoachMode mode = CoachMode::openEnded;
    // When a temporary mode returns to openEnded.
    std::optional<QDateTime> modeRevertAt;
    std::optional<QDateTime> pausedUntil;
    bool pausedIndefinitely = false;
    QStringList excludedBundleIDs = defaultExcludedBundleIDs();
    qint64 maxActivitySessions = 500;
    qint64 activityRetentionDays = 14;
    bool screenCaptureRequestedBefore = false;
    bool hasCompletedOnboarding = false;
    QSet<AssistantRole> roles;
    CompanionPersona companionPersona = CompanionPersona::classic;
    // Plain strings: any text is kept, and each consumer maps what it does not know to its fallback.
    QString mascot = QStringLiteral("mouse");
    QString mascotColorScheme = QStringLiteral("original");
    double mascotSizeScale = 1.0;
    bool memeModeEnabled = true;
    QString canvasBaseURL = defaultCanvasBaseURL();
    bool canvasSyncEnabled = false;
    qint64 canvasSyncIntervalMinutes = 60;
    bool canvasDeadlineRemindersEnabled = true;
    qint64 canvasDeadlineReminderHours = 24;
    bool classroomSyncEnabled = false;
    qint64 classroomSyncIntervalMinutes = 60;
    bool classroomDeadlineRemindersEnabled = true;
    qint64 classroomDeadlineReminderHours = 24;
    bool cloudSyncEnabled = false;
    qint64 cloudSyncIntervalMinutes = 15;
    QList<VovDataSource> vovDataSources;
    bool calendarSyncEnabled = false;
    qint64 calendarSyncIntervalMinutes = 60;
    bool remindersSyncEnabled = false;
    bool dailyBriefingEnabled = true;
    // Day key of the last delivered daily briefing.
    std::optional<QString> lastDailyBriefingDayKey;
    // Per action class: true asks first, false makes the change at once ("Allow always").
    QMap<QString, bool> actionConfirmations;
    QString themePreference = QStringLiteral("system");
    QString accentChoice = QStringLiteral("coral");
    bool memoryEnabled = true;

    bool operator==(const VovSettings&) const = default;

    static VovSettings fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
