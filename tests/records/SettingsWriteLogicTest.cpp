#include "records/SettingsWriteLogic.h"
#include "records/ActionAutonomy.h"

#include "SettingsPrinters.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

JSONValue json(const char* text) {
    return JSONValue::parse(QByteArray(text));
}

using Change = std::function<void(VovSettings&)>;

// One change the assistant asks for. An accepted one carries the summary and what the record
// must look like afterwards (the start record changed by `effect`); a refused one the refusal.
struct Case {
    const char* key;
    const char* value; // JSON text
    Change setup;
    std::optional<QString> summary;
    Change effect;
    std::optional<QString> refusal;
};

Case accepted(const char* key, const char* value, const QString& summary, Change effect, Change setup = {}) {
    return {key, value, std::move(setup), summary, std::move(effect), std::nullopt};
}

Case refused(const char* key, const char* value, const QString& refusal, Change setup = {}) {
    return {key, value, std::move(setup), std::nullopt, {}, refusal};
}

QString mustBeBoolean(const char* key) {
    return QString::fromLatin1(key) + QStringLiteral(" must be a boolean");
}

QString mustBeNumber(const char* key) {
    return QString::fromLatin1(key) + QStringLiteral(" must be a number");
}

template <typename T> Change set(T VovSettings::*field, T value) {
    return [field, value](VovSettings& s) { s.*field = value; };
}

Change both(Change a, Change b) {
    return [a, b](VovSettings& s) {
        a(s);
        b(s);
    };
}

QStringList defaultsWithout(const QStringList& present) {
    QStringList out;
    for (const QString& id : VovSettings::defaultExcludedBundleIDs()) {
        if (!present.contains(id))
            out << id;
    }
    return out;
}

const QString kModes =
    QStringLiteral("mode must be one of: openEnded, focus, studying, relaxing, exercising, doNotDisturb");
const QString kRoles = QStringLiteral("roles must be an array of: accountabilityPartner, tutor");
const QString kPersonas =
    QStringLiteral("companionPersona must be one of: classic, deadpanRoommate, doomedCreature, "
                   "judgmentalAnimal, allergicToSincerity, devotedPet");
const QString kMascots = QStringLiteral("mascot must be one of: mouse, axolotl, meme");
const QString kMouseSchemes =
    QStringLiteral("mascotColorScheme must be one of: original, brown, white (for the current mascot)");
const QString kAxolotlSchemes =
    QStringLiteral("mascotColorScheme must be one of: golden, pink, blue, lavender (for the current mascot)");
const QString kBundleIDs = QStringLiteral("excludedBundleIDs must be an array of bundle-ID strings");
const QString kCanvasURL = QStringLiteral("canvasBaseURL must be an https:// URL");
const QString kSources =
    QStringLiteral(R"(vovDataSources must be an array of {"name":"...","path":"..."} entries)");

const Change kTimedRevert = set(&VovSettings::modeRevertAt, std::optional(at("2025-03-01T10:00:00Z")));
const Change kTimedPause = set(&VovSettings::pausedUntil, std::optional(at("2025-03-01T12:00:00Z")));
const Change kAxolotl = set(&VovSettings::mascot, QStringLiteral("axolotl"));

} // namespace

TEST(SettingsWriteLogicTest, EveryAllowedKeyAcceptsClampsSummarisesAndRefusesByItsRule) {
    using std::optional;
    const std::vector<Case> cases{
        // 1 mode
        accepted("mode", R"("focus")", QStringLiteral("mode → Focus"),
                 both(set(&VovSettings::mode, CoachMode::focus),
                      set(&VovSettings::modeRevertAt, optional<QDateTime>())),
                 kTimedRevert),
        accepted("mode", R"("doNotDisturb")", QStringLiteral("mode → Do Not Disturb"),
                 both(set(&VovSettings::mode, CoachMode::doNotDisturb),
                      set(&VovSettings::modeRevertAt, optional<QDateTime>()))),
        refused("mode", R"("Focus")", kModes),
        refused("mode", "2", kModes),
        // 2 roles
        accepted("roles", R"(["tutor", "accountabilityPartner"])",
                 QStringLiteral("roles → Accountability partner + Tutor"),
                 set(&VovSettings::roles, QSet{AssistantRole::accountabilityPartner, AssistantRole::tutor})),
        accepted("roles", R"(["tutor", "tutor"])", QStringLiteral("roles → Tutor"),
                 set(&VovSettings::roles, QSet{AssistantRole::tutor})),
        accepted("roles", "[]", QStringLiteral("roles → none"),
                 set(&VovSettings::roles, QSet<AssistantRole>()),
                 set(&VovSettings::roles, QSet{AssistantRole::tutor})),
        refused("roles", R"(["tutor", "Tutor"])", kRoles),
        refused("roles", R"("tutor")", kRoles),
        // 3 companionPersona
        accepted("companionPersona", R"(" DeadpanRoommate\n")", QStringLiteral("persona → Deadpan Roommate"),
                 set(&VovSettings::companionPersona, CompanionPersona::deadpanRoommate)),
        accepted("companionPersona", R"("DEADPANROOMMATE")", QStringLiteral("persona → Deadpan Roommate"),
                 set(&VovSettings::companionPersona, CompanionPersona::deadpanRoommate)),
        refused("companionPersona", R"("deadpan roommate")", kPersonas),
        refused("companionPersona", "null", kPersonas),
        // 4 mascot
        accepted("mascot", R"("an Axolotl")", QStringLiteral("form → Axolotl (Golden)"),
                 both(kAxolotl, set(&VovSettings::mascotColorScheme, QStringLiteral("golden")))),
        accepted("mascot", R"("meme")", QStringLiteral("form → Meme (Brown)"),
                 set(&VovSettings::mascot, QStringLiteral("meme")),
                 set(&VovSettings::mascotColorScheme, QStringLiteral("brown"))),
        accepted("mascot", R"(" a Mouse ")", QStringLiteral("form → Mouse (Original)"),
                 both(set(&VovSettings::mascot, QStringLiteral("mouse")),
                      set(&VovSettings::mascotColorScheme, QStringLiteral("original"))),
                 both(kAxolotl, set(&VovSettings::mascotColorScheme, QStringLiteral("pink")))),
        refused("mascot", R"("tarvo")", kMascots),
        refused("mascot", R"("a crab")", kMascots),
        // 5 mascotColorScheme
        accepted("mascotColorScheme", R"("white")", QStringLiteral("color scheme → White"),
                 set(&VovSettings::mascotColorScheme, QStringLiteral("white"))),
        accepted("mascotColorScheme", R"("pink")", QStringLiteral("color scheme → Pink"),
                 set(&VovSettings::mascotColorScheme, QStringLiteral("pink")), kAxolotl),
        refused("mascotColorScheme", R"("golden")", kMouseSchemes),
        refused("mascotColorScheme", R"("Brown")", kMouseSchemes),
        refused("mascotColorScheme", R"("brown")", kAxolotlSchemes, kAxolotl),
        // 6 pausedIndefinitely
        accepted("pausedIndefinitely", "false", QStringLiteral("observation pause → off"),
                 set(&VovSettings::pausedUntil, optional<QDateTime>()), kTimedPause),
        accepted("pausedIndefinitely", "true", QStringLiteral("observation pause → on"),
                 set(&VovSettings::pausedIndefinitely, true), kTimedPause),
        refused("pausedIndefinitely", R"("yes")", mustBeBoolean("pausedIndefinitely")),
        // 7 excludedBundleIDs
        accepted("excludedBundleIDs", "[]",
                 QStringLiteral("excluded apps → %1 bundle IDs")
                     .arg(VovSettings::defaultExcludedBundleIDs().size()),
                 set(&VovSettings::excludedBundleIDs, VovSettings::defaultExcludedBundleIDs()),
                 set(&VovSettings::excludedBundleIDs, QStringList{"org.example.Vault"})),
        accepted("excludedBundleIDs", R"([" org.example.App", " org.example.App", "seahorse"])",
                 QStringLiteral("excluded apps → %1 bundle IDs")
                     .arg(VovSettings::defaultExcludedBundleIDs().size() + 2),
                 set(&VovSettings::excludedBundleIDs,
                     QStringList{" org.example.App", " org.example.App", "seahorse"} +
                         defaultsWithout({"seahorse"}))),
        refused("excludedBundleIDs", R"(["org.example.App", " \n "])", kBundleIDs),
        refused("excludedBundleIDs", "[3]", kBundleIDs),
        refused("excludedBundleIDs", R"("org.example.App")", kBundleIDs),
        // 8 maxActivitySessions
        accepted("maxActivitySessions", "250.5", QStringLiteral("maxActivitySessions → 251"),
                 set(&VovSettings::maxActivitySessions, qint64(251))),
        accepted("maxActivitySessions", "5", QStringLiteral("maxActivitySessions → 100"),
                 set(&VovSettings::maxActivitySessions, qint64(100))),
        accepted("maxActivitySessions", "1e9", QStringLiteral("maxActivitySessions → 2000"),
                 set(&VovSettings::maxActivitySessions, qint64(2000))),
        refused("maxActivitySessions", R"("500")", mustBeNumber("maxActivitySessions")),
        // 9 activityRetentionDays
        accepted("activityRetentionDays", "0", QStringLiteral("activityRetentionDays → 1 days"),
                 set(&VovSettings::activityRetentionDays, qint64(1))),
        accepted("activityRetentionDays", "365", QStringLiteral("activityRetentionDays → 90 days"),
                 set(&VovSettings::activityRetentionDays, qint64(90))),
        refused("activityRetentionDays", "true", mustBeNumber("activityRetentionDays")),
        // 10 canvasBaseURL
        accepted("canvasBaseURL", R"("https://school.example.test")",
                 QStringLiteral("Canvas URL → https://school.example.test"),
                 set(&VovSettings::canvasBaseURL, QStringLiteral("https://school.example.test"))),
        refused("canvasBaseURL", R"("https://")", kCanvasURL),
        refused("canvasBaseURL", R"("http://school.example.test")", kCanvasURL),
        refused("canvasBaseURL", R"("HTTPS://school.example.test")", kCanvasURL),
        // 11-23 switches and intervals
        accepted("canvasSyncEnabled", "true", QStringLiteral("canvasSyncEnabled → on"),
                 set(&VovSettings::canvasSyncEnabled, true)),
        refused("canvasSyncEnabled", "1", mustBeBoolean("canvasSyncEnabled")),
        accepted("canvasSyncIntervalMinutes", "5", QStringLiteral("canvasSyncIntervalMinutes → 15 min"),
                 set(&VovSettings::canvasSyncIntervalMinutes, qint64(15))),
        accepted("canvasSyncIntervalMinutes", "1000", QStringLiteral("canvasSyncIntervalMinutes → 360 min"),
                 set(&VovSettings::canvasSyncIntervalMinutes, qint64(360))),
        accepted("canvasSyncIntervalMinutes", "59.5", QStringLiteral("canvasSyncIntervalMinutes → 60 min"),
                 set(&VovSettings::canvasSyncIntervalMinutes, qint64(60))),
        refused("canvasSyncIntervalMinutes", R"("60")", mustBeNumber("canvasSyncIntervalMinutes")),
        accepted("canvasDeadlineRemindersEnabled", "false",
                 QStringLiteral("canvasDeadlineRemindersEnabled → off"),
                 set(&VovSettings::canvasDeadlineRemindersEnabled, false)),
        refused("canvasDeadlineRemindersEnabled", "null", mustBeBoolean("canvasDeadlineRemindersEnabled")),
        accepted("canvasDeadlineReminderHours", "100", QStringLiteral("canvasDeadlineReminderHours → 72 h"),
                 set(&VovSettings::canvasDeadlineReminderHours, qint64(72))),
        accepted("canvasDeadlineReminderHours", "1", QStringLiteral("canvasDeadlineReminderHours → 6 h"),
                 set(&VovSettings::canvasDeadlineReminderHours, qint64(6))),
        refused("canvasDeadlineReminderHours", "[12]", mustBeNumber("canvasDeadlineReminderHours")),
        accepted("classroomSyncEnabled", "true", QStringLiteral("classroomSyncEnabled → on"),
                 set(&VovSettings::classroomSyncEnabled, true)),
        refused("classroomSyncEnabled", R"("on")", mustBeBoolean("classroomSyncEnabled")),
        accepted("classroomSyncIntervalMinutes", "20",
                 QStringLiteral("classroomSyncIntervalMinutes → 20 min"),
                 set(&VovSettings::classroomSyncIntervalMinutes, qint64(20))),
        refused("classroomSyncIntervalMinutes", "{}", mustBeNumber("classroomSyncIntervalMinutes")),
        accepted("classroomDeadlineRemindersEnabled", "false",
                 QStringLiteral("classroomDeadlineRemindersEnabled → off"),
                 set(&VovSettings::classroomDeadlineRemindersEnabled, false)),
        refused("classroomDeadlineRemindersEnabled", "0", mustBeBoolean("classroomDeadlineRemindersEnabled")),
        accepted("classroomDeadlineReminderHours", "36.5",
                 QStringLiteral("classroomDeadlineReminderHours → 37 h"),
                 set(&VovSettings::classroomDeadlineReminderHours, qint64(37))),
        refused("classroomDeadlineReminderHours", "false", mustBeNumber("classroomDeadlineReminderHours")),
        accepted("calendarSyncEnabled", "true", QStringLiteral("calendarSyncEnabled → on"),
                 set(&VovSettings::calendarSyncEnabled, true)),
        refused("calendarSyncEnabled", R"("true")", mustBeBoolean("calendarSyncEnabled")),
        accepted("calendarSyncIntervalMinutes", "-30", QStringLiteral("calendarSyncIntervalMinutes → 15 min"),
                 set(&VovSettings::calendarSyncIntervalMinutes, qint64(15))),
        refused("calendarSyncIntervalMinutes", "null", mustBeNumber("calendarSyncIntervalMinutes")),
        accepted("remindersSyncEnabled", "true", QStringLiteral("remindersSyncEnabled → on"),
                 set(&VovSettings::remindersSyncEnabled, true)),
        refused("remindersSyncEnabled", "[]", mustBeBoolean("remindersSyncEnabled")),
        accepted("cloudSyncEnabled", "true", QStringLiteral("cloudSyncEnabled → on"),
                 set(&VovSettings::cloudSyncEnabled, true)),
        refused("cloudSyncEnabled", R"("yes")", mustBeBoolean("cloudSyncEnabled")),
        accepted("cloudSyncIntervalMinutes", "360", QStringLiteral("cloudSyncIntervalMinutes → 120 min"),
                 set(&VovSettings::cloudSyncIntervalMinutes, qint64(120))),
        refused("cloudSyncIntervalMinutes", R"("15")", mustBeNumber("cloudSyncIntervalMinutes")),
        // 24 vovDataSources (the new ids are checked below)
        accepted(
            "vovDataSources", R"([{"name": " notes ", "path": " /home/u/notes\n", "extra": 1}])",
            QStringLiteral("vov data sources → 1"),
            set(&VovSettings::vovDataSources, QList<VovDataSource>{{QUuid(), QStringLiteral("notes"),
                                                                    QStringLiteral("/home/u/notes"), true}})),
        accepted("vovDataSources", "[]", QStringLiteral("vov data sources → 0"),
                 set(&VovSettings::vovDataSources, QList<VovDataSource>()),
                 set(&VovSettings::vovDataSources,
                     QList<VovDataSource>{
                         {QUuid::createUuid(), QStringLiteral("old"), QStringLiteral("/old"), false}})),
        refused("vovDataSources", R"([{"name": "notes", "path": "  "}])", kSources),
        refused("vovDataSources", R"([{"name": "notes"}])", kSources),
        refused("vovDataSources", R"([{"name": "notes", "path": 3}])", kSources),
        refused("vovDataSources", R"(["notes"])", kSources),
    };

    QSet<QString> covered;
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(key, QString::fromUtf8(c.value)).toStdString());
        covered.insert(key);
        VovSettings start;
        start.modeRevertAt = at("2025-03-01T09:00:00Z");
        if (c.setup)
            c.setup(start);
        const JSONValue value = json(c.value);

        VovSettings settings = start;
        const SettingsWriteResult result = SettingsWriteLogic::apply(key, value, settings);
        EXPECT_EQ(SettingsWriteLogic::validate(key, value, start), c.refusal);
        if (c.refusal) {
            EXPECT_EQ(result, (SettingsWriteResult{QString(), SettingsWriteError{*c.refusal}}));
            EXPECT_EQ(settings, start) << "a refused change leaves the record untouched";
            continue;
        }
        EXPECT_EQ(result, (SettingsWriteResult{*c.summary, std::nullopt}));
        VovSettings expected = start;
        c.effect(expected);
        if (key == QLatin1String("vovDataSources")) {
            ASSERT_EQ(settings.vovDataSources.size(), expected.vovDataSources.size());
            for (int i = 0; i < expected.vovDataSources.size(); ++i) {
                EXPECT_FALSE(settings.vovDataSources[i].id.isNull()) << "each new source gets a fresh id";
                expected.vovDataSources[i].id = settings.vovDataSources[i].id;
            }
        }
        EXPECT_EQ(settings, expected);
    }
    const QStringList& allowed = SettingsWriteLogic::allowedKeys();
    EXPECT_EQ(covered, QSet<QString>(allowed.begin(), allowed.end())) << "every rule has its cases";
}

TEST(SettingsWriteLogicTest, OnlyTheListedKeysMayBeNamed) {
    EXPECT_EQ(SettingsWriteLogic::allowedKeys(), (QStringList{"mode",
                                                              "roles",
                                                              "companionPersona",
                                                              "mascot",
                                                              "mascotColorScheme",
                                                              "pausedIndefinitely",
                                                              "excludedBundleIDs",
                                                              "maxActivitySessions",
                                                              "activityRetentionDays",
                                                              "canvasBaseURL",
                                                              "canvasSyncEnabled",
                                                              "canvasSyncIntervalMinutes",
                                                              "canvasDeadlineRemindersEnabled",
                                                              "canvasDeadlineReminderHours",
                                                              "classroomSyncEnabled",
                                                              "classroomSyncIntervalMinutes",
                                                              "classroomDeadlineRemindersEnabled",
                                                              "classroomDeadlineReminderHours",
                                                              "calendarSyncEnabled",
                                                              "calendarSyncIntervalMinutes",
                                                              "remindersSyncEnabled",
                                                              "cloudSyncEnabled",
                                                              "cloudSyncIntervalMinutes",
                                                              "vovDataSources"}));
    for (const char* key : {"memoryEnabled", "themePreference", "actionConfirmations",
                            "hasCompletedOnboarding", "pausedUntil", "Mode", "persona", ""}) {
        VovSettings settings;
        const auto result = SettingsWriteLogic::apply(QString::fromLatin1(key), JSONValue(true), settings);
        const QString reason =
            u'\'' + QString::fromLatin1(key) + QStringLiteral("' is not a setting the assistant may change");
        EXPECT_EQ(result.error, SettingsWriteError{reason}) << key;
        EXPECT_EQ(settings, VovSettings());
    }
}

TEST(SettingsWriteLogicTest, ActionClassNames) {
    EXPECT_EQ(ActionAutonomy::kCalendarWrite, QStringLiteral("calendar_write"));
    EXPECT_EQ(ActionAutonomy::kReminderWrite, QStringLiteral("reminder_write"));
    EXPECT_EQ(ActionAutonomy::kSettingsChange, QStringLiteral("settings_change"));
    EXPECT_EQ(ActionAutonomy::kMemoryForget, QStringLiteral("memory_forget"));
}
