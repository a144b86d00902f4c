#include "records/VovSettings.h"

#include "core/Json.h"

#include "RecordFileChecks.h"
#include "SettingsPrinters.h"
#include "support/FakeClock.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

VovSettings read(const char* json) {
    return VovSettings::fromJson(decodeJsonDocument(QByteArray(json)));
}

const QStringList kMacOSDefaults{
    "com.1password.1password",         "com.agilebits.onepassword7", "com.agilebits.onepassword4",
    "com.apple.keychainaccess",        "com.lastpass.LastPass",      "com.bitwarden.desktop",
    "com.dashlane.dashlanephonefinal",
};

VovSettings everyFieldChanged() {
    VovSettings s;
    s.version = 2;
    s.mode = CoachMode::studying;
    s.modeRevertAt = at("2025-03-01T10:00:00Z");
    s.pausedUntil = at("2025-03-01T11:00:00Z");
    s.pausedIndefinitely = true;
    s.excludedBundleIDs = {QStringLiteral("org.example.Vault")};
    s.maxActivitySessions = 800;
    s.activityRetentionDays = 30;
    s.screenCaptureRequestedBefore = true;
    s.hasCompletedOnboarding = true;
    s.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
    s.companionPersona = CompanionPersona::devotedPet;
    s.mascot = QStringLiteral("axolotl");
    s.mascotColorScheme = QStringLiteral("pink");
    s.mascotSizeScale = 1.25;
    s.memeModeEnabled = false;
    s.canvasBaseURL = QStringLiteral("https://school.example.test/");
    s.canvasSyncEnabled = true;
    s.canvasSyncIntervalMinutes = 30;
    s.canvasDeadlineRemindersEnabled = false;
    s.canvasDeadlineReminderHours = 12;
    s.classroomSyncEnabled = true;
    s.classroomSyncIntervalMinutes = 45;
    s.classroomDeadlineRemindersEnabled = false;
    s.classroomDeadlineReminderHours = 48;
    s.cloudSyncEnabled = true;
    s.cloudSyncIntervalMinutes = 60;
    s.vovDataSources = {{QUuid::fromString(QStringLiteral("{6F1C6B3E-2D4A-4C59-9E0B-1A2B3C4D5E6F}")),
                         QStringLiteral("notes"), QStringLiteral("/home/u/notes"), false}};
    s.calendarSyncEnabled = true;
    s.calendarSyncIntervalMinutes = 90;
    s.remindersSyncEnabled = true;
    s.dailyBriefingEnabled = false;
    s.lastDailyBriefingDayKey = QStringLiteral("2025-03-01");
    s.actionConfirmations = {{QStringLiteral("calendar_write"), false},
                             {QStringLiteral("settings_change"), true}};
    s.themePreference = QStringLiteral("dark");
    s.accentChoice = QStringLiteral("mint");
    s.memoryEnabled = false;
    return s;
}

} // namespace

TEST(SettingsRecordTest, AnEmptyObjectReadsAsTheDefaults) {
    const VovSettings s = read("{}");
    EXPECT_EQ(s, VovSettings());
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.mode, CoachMode::openEnded);
    EXPECT_FALSE(s.modeRevertAt || s.pausedUntil || s.lastDailyBriefingDayKey);
    EXPECT_EQ(s.excludedBundleIDs, VovSettings::defaultExcludedBundleIDs());
    EXPECT_EQ(s.excludedBundleIDs.mid(0, 7), kMacOSDefaults);
    EXPECT_TRUE(s.roles.isEmpty());
    EXPECT_EQ(s.companionPersona, CompanionPersona::classic);
    EXPECT_EQ(s.mascot, QStringLiteral("mouse"));
    EXPECT_EQ(s.mascotColorScheme, QStringLiteral("original"));
    EXPECT_EQ(s.mascotSizeScale, 1.0);
    EXPECT_EQ(s.canvasBaseURL, VovSettings::defaultCanvasBaseURL());
    EXPECT_TRUE(s.canvasBaseURL.startsWith(QStringLiteral("https://")));
    EXPECT_EQ(std::tuple(s.maxActivitySessions, s.activityRetentionDays, s.canvasSyncIntervalMinutes,
                         s.canvasDeadlineReminderHours, s.classroomSyncIntervalMinutes,
                         s.classroomDeadlineReminderHours, s.cloudSyncIntervalMinutes,
                         s.calendarSyncIntervalMinutes),
              std::tuple(500, 14, 60, 24, 60, 24, 15, 60));
    EXPECT_EQ(std::tuple(s.memeModeEnabled, s.canvasDeadlineRemindersEnabled,
                         s.classroomDeadlineRemindersEnabled, s.dailyBriefingEnabled, s.memoryEnabled),
              std::tuple(true, true, true, true, true));
    EXPECT_EQ(std::tuple(s.pausedIndefinitely, s.screenCaptureRequestedBefore, s.hasCompletedOnboarding,
                         s.canvasSyncEnabled, s.classroomSyncEnabled, s.cloudSyncEnabled,
                         s.calendarSyncEnabled, s.remindersSyncEnabled),
              std::tuple(false, false, false, false, false, false, false, false));
    EXPECT_TRUE(s.actionConfirmations.isEmpty());
    EXPECT_EQ(s.themePreference, QStringLiteral("system"));
    EXPECT_EQ(s.accentChoice, QStringLiteral("coral"));
}

TEST(SettingsRecordTest, TheLinuxIdsOfTheSameApplicationsAreExcludedToo) {
    const QStringList& ids = VovSettings::defaultExcludedBundleIDs();
    for (const char* id : {"1password", "bitwarden", "org.keepassxc.KeePassXC", "keepassxc",
                           "org.gnome.seahorse.Application", "seahorse"})
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id;
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << "no id twice";
}

TEST(SettingsRecordTest, AnOlderFileReadsWithTheDefaultsForWhatItLacks) {
    const VovSettings s = read(R"({
        "version": 1,
        "mode": "focus",
        "persona": "codingTutor",
        "excludedBundleIDs": ["com.apple.keychainaccess"],
        "mascot": "tarvo",
        "canvasSyncEnabled": true,
        "someRemovedSetting": 3
    })");
    VovSettings expected;
    expected.mode = CoachMode::focus;
    expected.roles = {AssistantRole::tutor};
    expected.excludedBundleIDs = {
        QStringLiteral("com.apple.keychainaccess")}; // Restored by the store, not here
    expected.mascot = QStringLiteral("tarvo");
    expected.canvasSyncEnabled = true;
    EXPECT_EQ(s, expected);
}

TEST(SettingsRecordTest, TheLegacyPersonaKeyMapsToRolesOnlyWhenRolesAreAbsent) {
    const std::pair<const char*, QSet<AssistantRole>> cases[] = {
        {R"({"persona": "codingTutor"})", {AssistantRole::tutor}},
        {R"({"persona": "coach"})", {AssistantRole::accountabilityPartner}},
        {R"({"persona": "CodingTutor"})", {AssistantRole::accountabilityPartner}},
        {R"({"persona": ""})", {AssistantRole::accountabilityPartner}},
        {R"({"persona": null})", {}},
        {R"({"persona": "codingTutor", "roles": []})", {}},
        {R"({"persona": "codingTutor", "roles": null})", {AssistantRole::tutor}},
        {R"({"persona": "coach", "roles": ["tutor", "tutor"]})", {AssistantRole::tutor}},
    };
    for (const auto& [json, roles] : cases)
        EXPECT_EQ(read(json).roles, roles) << json;
    EXPECT_THROW(read(R"({"persona": 3})"), DecodeError);
}

TEST(SettingsRecordTest, APresentValueOfTheWrongTypeFailsTheWholeFile) {
    EXPECT_EQ(read(R"({"mode": null})").mode, CoachMode::openEnded);
    const char* bad[] = {
        R"({"mode": "sleeping"})",
        R"({"mode": "Focus"})",
        R"({"maxActivitySessions": "500"})",
        R"({"maxActivitySessions": 500.5})",
        R"({"pausedIndefinitely": 1})",
        R"({"roles": ["tutor", "Tutor"]})",
        R"({"roles": "tutor"})",
        R"({"companionPersona": "pirate"})",
        R"({"modeRevertAt": "tomorrow"})",
        R"({"excludedBundleIDs": ["a", 3]})",
        R"({"actionConfirmations": {"calendar_write": "no"}})",
        R"({"vovDataSources": [{"id": "6F1C6B3E-2D4A-4C59-9E0B-1A2B3C4D5E6F", "name": "n", "rootPath": "/n"}]})",
        R"({"mascotSizeScale": "big"})",
        R"({"lastDailyBriefingDayKey": 20250301})",
        R"([])",
    };
    for (const char* json : bad)
        EXPECT_THROW(read(json), DecodeError) << json;
    // Through the store, such a file is moved aside whole.
    EXPECT_FALSE(test::loadFileBytes<VovSettings>(R"({"mode": "focus", "maxActivitySessions": 500.5})"));
}

TEST(SettingsRecordTest, WritingGivesEveryFieldButAbsentOptionalsAndNeverThePersonaKey) {
    const QJsonObject defaults = VovSettings().toJson().toObject();
    EXPECT_EQ(defaults.size(), 34);
    for (const char* absent : {"modeRevertAt", "pausedUntil", "lastDailyBriefingDayKey", "persona"})
        EXPECT_FALSE(defaults.contains(QLatin1String(absent))) << absent;

    const VovSettings full = everyFieldChanged();
    const QJsonObject written = full.toJson().toObject();
    EXPECT_EQ(written.size(), 37);
    EXPECT_EQ(written.value(QStringLiteral("modeRevertAt")).toString(),
              QStringLiteral("2025-03-01T10:00:00Z"));
    EXPECT_EQ(written.value(QStringLiteral("roles")).toArray(),
              (QJsonArray{"accountabilityPartner", "tutor"}));
    EXPECT_EQ(written.value(QStringLiteral("actionConfirmations")).toObject(),
              (QJsonObject{{"calendar_write", false}, {"settings_change", true}}));
    EXPECT_EQ(VovSettings::fromJson(written), full);

    const QByteArray file = test::expectStoreRoundTrip(full);
    EXPECT_TRUE(file.contains(R"("canvasBaseURL": "https:\/\/school.example.test\/")"));
    test::expectStoreRoundTrip(VovSettings());
}

TEST(SettingsRecordTest, EqualityComparesListsInOrderAndRolesAsSets) {
    VovSettings a;
    VovSettings b;
    b.excludedBundleIDs = QStringList(a.excludedBundleIDs.rbegin(), a.excludedBundleIDs.rend());
    EXPECT_NE(a, b);

    a.roles.insert(AssistantRole::tutor);
    a.roles.insert(AssistantRole::accountabilityPartner);
    VovSettings c;
    c.roles.insert(AssistantRole::accountabilityPartner);
    c.roles.insert(AssistantRole::tutor);
    EXPECT_EQ(a, c);

    c.pausedUntil = at("2025-03-01T11:00:00Z");
    EXPECT_NE(a, c);
}
