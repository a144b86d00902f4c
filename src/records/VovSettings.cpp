#include "records/VovSettings.h"

#include "core/Json.h"

namespace wobblefen {

const QStringList& VovSettings::defaultExcludedBundleIDs() {
    static const QStringList ids{
        QStringLiteral("com.1password.1password"),
        QStringLiteral("com.agilebits.onepassword7"),
        QStringLiteral("com.agilebits.onepassword4"),
        QStringLiteral("com.apple.keychainaccess"),
        QStringLiteral("com.lastpass.LastPass"),
        QStringLiteral("com.bitwarden.desktop"), // Also Bitwarden's Flatpak id
        QStringLiteral("com.dashlane.dashlanephonefinal"),
        QStringLiteral("1password"),
        QStringLiteral("bitwarden"),
        QStringLiteral("org.keepassxc.KeePassXC"),
        QStringLiteral("keepassxc"),
        QStringLiteral("org.gnome.seahorse.Application"),
        QStringLiteral("seahorse"),
    };
    return ids;
}

const QString& VovSettings::defaultCanvasBaseURL() {
    static const QString url = QStringLiteral("https://canvas.instructure.com");
    return url;
}

namespace {

const QString kVersion = QStringLiteral("version");
const QString kMode = QStringLiteral("mode");
const QString kModeRevertAt = QStringLiteral("modeRevertAt");
const QString kPausedUntil = QStringLiteral("pausedUntil");
const QString kPausedIndefinitely = QStringLiteral("pausedIndefinitely");
const QString kExcludedBundleIDs = QStringLiteral("excludedBundleIDs");
const QString kMaxActivitySessions = QStringLiteral("maxActivitySessions");
const QString kActivityRetentionDays = QStringLiteral("activityRetentionDays");
const QString kScreenCaptureRequestedBefore = QStringLiteral("screenCaptureRequestedBefore");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kRoles = QStringLiteral("roles");
const QString kPersona = QStringLiteral("persona"); // Read only, from the older form of the file
const QString kCompanionPersona = QStringLiteral("companionPersona");
const QString kMascot = QStringLiteral("mascot");
const QString kMascotColorScheme = QStringLiteral("mascotColorScheme");
const QString kMascotSizeScale = QStringLiteral("mascotSizeScale");
const QString kMemeModeEnabled = QStringLiteral("memeModeEnabled");
const QString kCanvasBaseURL = QStringLiteral("canvasBaseURL");
const QString kCanvasSyncEnabled = QStringLiteral("canvasSyncEnabled");
const QString kCanvasSyncIntervalMinutes = QStringLiteral("canvasSyncIntervalMinutes");
const QString kCanvasDeadlineRemindersEnabled = QStringLiteral("canvasDeadlineRemindersEnabled");
const QString kCanvasDeadlineReminderHours = QStringLiteral("canvasDeadlineReminderHours");
const QString kClassroomSyncEnabled = QStringLiteral("classroomSyncEnabled");
const QString kClassroomSyncIntervalMinutes = QStringLiteral("classroomSyncIntervalMinutes");
const QString kClassroomDeadlineRemindersEnabled = QStringLiteral("classroomDeadlineRemindersEnabled");
const QString kClassroomDeadlineReminderHours = QStringLiteral("classroomDeadlineReminderHours");
const QString kCloudSyncEnabled = QStringLiteral("cloudSyncEnabled");
const QString kCloudSyncIntervalMinutes = QStringLiteral("cloudSyncIntervalMinutes");
const QString kVovDataSources = QStringLiteral("vovDataSources");
const QString kCalendarSyncEnabled = QStringLiteral("calendarSyncEnabled");
const QString kCalendarSyncIntervalMinutes = QStringLiteral("calendarSyncIntervalMinutes");
const QString kRemindersSyncEnabled = QStringLiteral("remindersSyncEnabled");
const QString kDailyBriefingEnabled = QStringLiteral("dailyBriefingEnabled");
const QString kLastDailyBriefingDayKey = QStringLiteral("lastDailyBriefingDayKey");
const QString kActionConfirmations = QStringLiteral("actionConfirmations");
const QString kThemePreference = QStringLiteral("themePreference");
const QString kAccentChoice = QStringLiteral("accentChoice");
const QString kMemoryEnabled = QStringLiteral("memoryEnabled");

QSet<AssistantRole> readRoles(const JsonReader& r) {
    if (const auto stored = r.optArray(kRoles)) {
        QSet<AssistantRole> roles;
        for (const QJsonValue& item : *stored) {
            const auto role = item.isString() ? enumFromName<AssistantRole>(item.toString()) : std::nullopt;
            if (!role)
                r.fail(kRoles, QStringLiteral("expected an array of roles"));
            roles.insert(*role);
        }
        return roles;
    }
    // The older file named one persona instead of a set of roles.
    const auto legacy = r.optString(kPersona);
    if (!legacy)
        return {};
    if (*legacy == QLatin1String("codingTutor"))
        return {AssistantRole::tutor};
    return {AssistantRole::accountabilityPartner};
}

QMap<QString, bool> readConfirmations(const JsonReader& r, const QMap<QString, bool>& fallback) {
    if (!r.has(kActionConfirmations))
        return fallback;
    const QJsonObject stored = r.objectValue(kActionConfirmations);
    QMap<QString, bool> confirmations;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!it.value().isBool())
            r.fail(kActionConfirmations, QStringLiteral("expected boolean values"));
        confirmations.insert(it.key(), it.value().toBool());
    }
    return confirmations;
}

} // namespace

VovSettings VovSettings::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("VovSettings"));
    VovSettings s;
    s.version = r.integer64(kVersion, s.version);
    s.mode = r.enumValue(kMode, s.mode);
    s.modeRevertAt = r.optDate(kModeRevertAt);
    s.pausedUntil = r.optDate(kPausedUntil);
    s.pausedIndefinitely = r.boolean(kPausedIndefinitely, s.pausedIndefinitely);
    s.excludedBundleIDs = r.stringList(kExcludedBundleIDs, s.excludedBundleIDs);
    s.maxActivitySessions = r.integer64(kMaxActivitySessions, s.maxActivitySessions);
    s.activityRetentionDays = r.integer64(kActivityRetentionDays, s.activityRetentionDays);
    s.screenCaptureRequestedBefore = r.boolean(kScreenCaptureRequestedBefore, s.screenCaptureRequestedBefore);
    s.hasCompletedOnboarding = r.boolean(kHasCompletedOnboarding, s.hasCompletedOnboarding);
    s.roles = readRoles(r);
    s.companionPersona = r.enumValue(kCompanionPersona, s.companionPersona);
    s.mascot = r.string(kMascot, s.mascot);
    s.mascotColorScheme = r.string(kMascotColorScheme, s.mascotColorScheme);
    s.mascotSizeScale = r.number(kMascotSizeScale, s.mascotSizeScale);
    s.memeModeEnabled = r.boolean(kMemeModeEnabled, s.memeModeEnabled);
    s.canvasBaseURL = r.string(kCanvasBaseURL, s.canvasBaseURL);
    s.canvasSyncEnabled = r.boolean(kCanvasSyncEnabled, s.canvasSyncEnabled);
    s.canvasSyncIntervalMinutes = r.integer64(kCanvasSyncIntervalMinutes, s.canvasSyncIntervalMinutes);
    s.canvasDeadlineRemindersEnabled =
        r.boolean(kCanvasDeadlineRemindersEnabled, s.canvasDeadlineRemindersEnabled);
    s.canvasDeadlineReminderHours = r.integer64(kCanvasDeadlineReminderHours, s.canvasDeadlineReminderHours);
    s.classroomSyncEnabled = r.boolean(kClassroomSyncEnabled, s.classroomSyncEnabled);
    s.classroomSyncIntervalMinutes =
        r.integer64(kClassroomSyncIntervalMinutes, s.classroomSyncIntervalMinutes);
    s.classroomDeadlineRemindersEnabled =
        r.boolean(kClassroomDeadlineRemindersEnabled, s.classroomDeadlineRemindersEnabled);
    s.classroomDeadlineReminderHours =
        r.integer64(kClassroomDeadlineReminderHours, s.classroomDeadlineReminderHours);
    s.cloudSyncEnabled = r.boolean(kCloudSyncEnabled, s.cloudSyncEnabled);
    s.cloudSyncIntervalMinutes = r.integer64(kCloudSyncIntervalMinutes, s.cloudSyncIntervalMinutes);
    s.vovDataSources = r.list<VovDataSource>(kVovDataSources, &VovDataSource::fromJson, s.vovDataSources);
    s.calendarSyncEnabled = r.boolean(kCalendarSyncEnabled, s.calendarSyncEnabled);
    s.calendarSyncIntervalMinutes = r.integer64(kCalendarSyncIntervalMinutes, s.calendarSyncIntervalMinutes);
    s.remindersSyncEnabled = r.boolean(kRemindersSyncEnabled, s.remindersSyncEnabled);
    s.dailyBriefingEnabled = r.boolean(kDailyBriefingEnabled, s.dailyBriefingEnabled);
    s.lastDailyBriefingDayKey = r.optString(kLastDailyBriefingDayKey);
    s.actionConfirmations = readConfirmations(r, s.actionConfirmations);
    s.themePreference = r.string(kThemePreference, s.themePreference);
    s.accentChoice = r.string(kAccentChoice, s.accentChoice);
    s.memoryEnabled = r.boolean(kMemoryEnabled, s.memoryEnabled);
    return s;
}

QJsonValue VovSettings::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kVersion, version);
    JsonWrite::put(o, kMode, mode);
    JsonWrite::put(o, kModeRevertAt, modeRevertAt);
    JsonWrite::put(o, kPausedUntil, pausedUntil);
    JsonWrite::put(o, kPausedIndefinitely, pausedIndefinitely);
    JsonWrite::put(o, kExcludedBundleIDs, excludedBundleIDs);
    JsonWrite::put(o, kMaxActivitySessions, maxActivitySessions);
    JsonWrite::put(o, kActivityRetentionDays, activityRetentionDays);
    JsonWrite::put(o, kScreenCaptureRequestedBefore, screenCaptureRequestedBefore);
    JsonWrite::put(o, kHasCompletedOnboarding, hasCompletedOnboarding);
    // Roles in case order, so that saving the same settings twice gives the same bytes.
    QJsonArray roleNames;
    for (const AssistantRole role : allEnumValues<AssistantRole>()) {
        if (roles.contains(role))
            roleNames.append(enumName(role));
    }
    JsonWrite::put(o, kRoles, roleNames);
    JsonWrite::put(o, kCompanionPersona, companionPersona);
    JsonWrite::put(o, kMascot, mascot);
    JsonWrite::put(o, kMascotColorScheme, mascotColorScheme);
    JsonWrite::put(o, kMascotSizeScale, mascotSizeScale);
    JsonWrite::put(o, kMemeModeEnabled, memeModeEnabled);
    JsonWrite::put(o, kCanvasBaseURL, canvasBaseURL);
    JsonWrite::put(o, kCanvasSyncEnabled, canvasSyncEnabled);
    JsonWrite::put(o, kCanvasSyncIntervalMinutes, canvasSyncIntervalMinutes);
    JsonWrite::put(o, kCanvasDeadlineRemindersEnabled, canvasDeadlineRemindersEnabled);
    JsonWrite::put(o, kCanvasDeadlineReminderHours, canvasDeadlineReminderHours);
    JsonWrite::put(o, kClassroomSyncEnabled, classroomSyncEnabled);
    JsonWrite::put(o, kClassroomSyncIntervalMinutes, classroomSyncIntervalMinutes);
    JsonWrite::put(o, kClassroomDeadlineRemindersEnabled, classroomDeadlineRemindersEnabled);
    JsonWrite::put(o, kClassroomDeadlineReminderHours, classroomDeadlineReminderHours);
    JsonWrite::put(o, kCloudSyncEnabled, cloudSyncEnabled);
    JsonWrite::put(o, kCloudSyncIntervalMinutes, cloudSyncIntervalMinutes);
    JsonWrite::put(o, kVovDataSources, JsonWrite::array(vovDataSources, [](const VovDataSource& source) {
                       return source.toJson();
                   }));
    JsonWrite::put(o, kCalendarSyncEnabled, calendarSyncEnabled);
    JsonWrite::put(o, kCalendarSyncIntervalMinutes, calendarSyncIntervalMinutes);
    JsonWrite::put(o, kRemindersSyncEnabled, remindersSyncEnabled);
    JsonWrite::put(o, kDailyBriefingEnabled, dailyBriefingEnabled);
    JsonWrite::put(o, kLastDailyBriefingDayKey, lastDailyBriefingDayKey);
    QJsonObject confirmations;
    for (auto it = actionConfirmations.begin(); it != actionConfirmations.end(); ++it)
        confirmations.insert(it.key(), it.value());
    JsonWrite::put(o, kActionConfirmations, confirmations);
    JsonWrite::put(o, kThemePreference, themePreference);
    JsonWrite::put(o, kAccentChoice, accentChoice);
    JsonWrite::put(o, kMemoryEnabled, memoryEnabled);
    return o;
}

} // namespace wobblefen
