#include "records/AccountabilityRule.h"
#include "records/InterventionRecord.h"
#include "records/InterventionStyle.h"
#include "records/JSONFileStore.h"
#include "records/TimeWindow.h"

#include "core/Uuid.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace Qt::StringLiterals;
using wobblefen::test::at;

namespace {

const QUuid kRuleID = *parseUuid(u"3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34"_s);
const QUuid kRecordID = *parseUuid(u"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"_s);

// The object with the member at a dotted path replaced, or removed when `value` is undefined.
QJsonObject changed(QJsonObject object, const QString& path, const QJsonValue& value) {
    const qsizetype dot = path.indexOf(u'.');
    if (dot >= 0) {
        const QString head = path.left(dot);
        object.insert(head, changed(object.value(head).toObject(), path.mid(dot + 1), value));
    } else if (value.isUndefined()) {
        object.remove(path);
    } else {
        object.insert(path, value);
    }
    return object;
}

class RuleRecordsTest : public ::testing::Test {
protected:
    // Stamps the names of set-aside files.
    const test::FakeClock setAsideClock{at("2025-03-08T12:00:00Z")};

    // Saves, reloads and saves again: the reload must equal the value and the two files must match.
    template <typename T> void expectByteStableRoundTrip(const QList<T>& items, const QString& name) {
        JSONFileStore store(dir.file(name), setAsideClock);
        store.save(items);
        const QByteArray first = dir.read(name);
        const auto loaded = store.load<QList<T>>();
        ASSERT_TRUE(loaded) << first.toStdString();
        EXPECT_EQ(*loaded, items);
        store.save(*loaded);
        EXPECT_EQ(dir.read(name), first);
    }

    // Whether a file holding `items` loads; a file that does not is moved aside with a log line.
    template <typename T> bool fileLoads(const QJsonArray& items) {
        test::TempDataDir local;
        JSONFileStore store(local.file(u"records.json"_s), setAsideClock);
        store.writeBytes(encodeJsonDocument(items));
        log.clear();
        const bool loaded = store.load<QList<T>>().has_value();
        if (!loaded) {
            EXPECT_EQ(local.entries(), QStringList{u"records.json.corrupt-2025-03-08T12-00-00Z"_s});
            EXPECT_EQ(log.count(u"rurez: corrupt store records.json moved to records.json.corrupt-"_s), 1);
        }
        return loaded;
    }

    test::TempDataDir dir;
    test::LogCapture log;
};

// ---- Time windows ------------------------------------------------------------------------------

TEST(TimeWindow, ContainsHours) {
    struct Case {
        int start, end, hour;
        bool contained;
    };
    const Case cases[] = {
        // Across midnight.
        {22, 6, 22, true},
        {22, 6, 23, true},
        {22, 6, 0, true},
        {22, 6, 5, true},
        {22, 6, 6, false},
        {22, 6, 21, false},
        {22, 6, 12, false},
        {23, 0, 23, true},
        {23, 0, 0, false},
        // Within one day: start inclusive, end exclusive.
        {9, 17, 9, true},
        {9, 17, 16, true},
        {9, 17, 17, false},
        {9, 17, 8, false},
        {0, 23, 23, false},
        // Hours outside 0 to 23 are used as they stand.
        {9, 30, 29, true},
        {9, 30, 30, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ((TimeWindow{c.start, c.end}.contains(c.hour)), c.contained)
            << c.start << "-" << c.end << " at " << c.hour;
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_FALSE((TimeWindow{8, 8}.contains(hour))) << "an empty window contains " << hour;
}

TEST(TimeWindow, ContainsTimesInTheGivenZone) {
    const TimeWindow night{22, 6};
    const TimeWindow office{9, 17};
    struct Case {
        const char* time;
        const char* zone;
        const TimeWindow& window;
        bool contained;
    };
    const Case cases[] = {
        {"2025-03-07T21:00:00Z", "Europe/Berlin", night, true},  // 22:00 local: the first hour
        {"2025-03-07T20:59:59Z", "Europe/Berlin", night, false}, // 21:59:59 local
        {"2025-03-07T21:00:00Z", "UTC", night, false},
        {"2025-03-08T04:59:59Z", "Europe/Berlin", night, true},     // 05:59:59 local, after midnight
        {"2025-03-08T05:00:00Z", "Europe/Berlin", night, false},    // 06:00 local: the end
        {"2025-03-07T16:30:00Z", "Europe/Berlin", office, false},   // 17:30 local
        {"2025-03-07T16:30:00Z", "America/New_York", office, true}, // 11:30 local
        {"2025-03-07T03:30:00Z", "America/New_York", night, true},  // 22:30 the evening before
        // Daylight saving starts: 01:30 UTC is 03:30 summer time, not 02:30.
        {"2025-03-30T01:30:00Z", "Europe/Berlin", TimeWindow{3, 4}, true},
    };
    for (const Case& c : cases) {
        const test::FakeClock clock(at(c.time), QTimeZone(QByteArray(c.zone)));
        EXPECT_EQ(c.window.contains(clock.now(), clock.timeZone()), c.contained)
            << c.time << " in " << c.zone;
    }
}

TEST(TimeWindow, FollowsThePinnedSystemZone) {
    const TimeWindow morning{6, 9};
    const QDateTime time = at("2025-03-07T22:30:00Z");
    {
        const test::ScopedTimeZone zone("Asia/Tokyo"); // 07:30 the next morning
        EXPECT_TRUE(morning.contains(time, QTimeZone::systemTimeZone()));
    }
    {
        const test::ScopedTimeZone zone("Europe/Berlin"); // 23:30
        EXPECT_FALSE(morning.contains(time, QTimeZone::systemTimeZone()));
    }
}

// ---- Enumerations ------------------------------------------------------------------------------

TEST(RuleEnums, StoredStringsInCaseOrder) {
    auto names = [](auto values) {
        QStringList out;
        for (auto v : values)
            out << enumName(v);
        return out.join(u' ');
    };
    EXPECT_EQ(names(allEnumValues<InterventionStyle>()), u"gentle direct playful"_s);
    EXPECT_EQ(names(allEnumValues<InterventionOutcome>()),
              u"accepted dismissed contextCorrected snoozed ignored"_s);
    EXPECT_EQ(enumFromName<InterventionOutcome>(u"snoozed"_s), InterventionOutcome::snoozed);
    EXPECT_FALSE(enumFromName<InterventionOutcome>(u"Snoozed"_s));
    EXPECT_FALSE(enumFromName<InterventionStyle>(u"Gentle"_s));
}

// ---- Intervention records ------------------------------------------------------------------------

TEST_F(RuleRecordsTest, InterventionRecordsRoundTripByteStably) {
    const QList<InterventionRecord> records{
        {kRecordID, kRuleID, u"application"_s, at("2025-03-07T15:00:00Z"), u"Still on YouTube? 🙂"_s,
         u"yes / a bit"_s, InterventionOutcome::contextCorrected, at("2025-03-07T16:00:00Z")},
        {kRuleID, std::nullopt, u"daily_briefing"_s, at("2025-03-07T08:00:00Z"), u"Good morning"_s,
         std::nullopt, std::nullopt, std::nullopt},
    };
    expectByteStableRoundTrip(records, u"interventions.json"_s);
    const QJsonArray json = decodeJsonDocument(dir.read(u"interventions.json"_s)).toArray();
    EXPECT_EQ(json.at(0).toObject().keys(),
              (QStringList{u"firedAt"_s, u"id"_s, u"message"_s, u"outcome"_s, u"ruleID"_s, u"suppressUntil"_s,
                           u"triggerType"_s, u"userResponse"_s}));
    EXPECT_EQ(json.at(0).toObject().value(u"outcome"_s), u"contextCorrected"_s);
    EXPECT_EQ(json.at(1).toObject().keys(),
              (QStringList{u"firedAt"_s, u"id"_s, u"message"_s, u"triggerType"_s}));
}

TEST_F(RuleRecordsTest, InterventionReaderIsStrict) {
    const QJsonObject full = InterventionRecord{kRecordID,
                                                kRuleID,
                                                u"category"_s,
                                                at("2025-03-07T15:00:00Z"),
                                                u"Time for a break?"_s,
                                                u"ok"_s,
                                                InterventionOutcome::accepted,
                                                std::nullopt}
                                 .toJson()
                                 .toObject();
    struct Case {
        const char* path;
        QJsonValue value; // Undefined: left out
        bool loads;
    };
    const Case cases[] = {
        {"outcome", u"snoozed"_s, true},      {"outcome", u"Snoozed"_s, false},
        {"outcome", QJsonValue::Null, true},  {"ruleID", QJsonValue::Undefined, true},
        {"ruleID", QJsonValue::Null, true},   {"ruleID", u"3F2A9C1E-0B7D-4E21-9A55"_s, false},
        {"userResponse", 3, false},           {"suppressUntil", u"2025-03-07T16:00:00+01:00"_s, false},
        {"id", QJsonValue::Undefined, false}, {"triggerType", QJsonValue::Undefined, false},
        {"triggerType", true, false},         {"firedAt", QJsonValue::Null, false},
        {"firedAt", 1741359600, false},       {"message", QJsonValue::Undefined, false},
        {"colour", u"blue"_s, true}, // unknown keys are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileLoads<InterventionRecord>({full, changed(full, QString::fromLatin1(c.path), c.value)}),
                  c.loads);
    }
}

// ---- Accountability rules ------------------------------------------------------------------------

AccountabilityRule categoryRule() {
    RuleTrigger trigger;
    trigger.kind = RuleTrigger::Kind::category;
    trigger.category = VovCategory::social;
    trigger.thresholdMinutes = 45;
    AccountabilityRule rule;
    rule.id = kRuleID;
    rule.name = u"Chat apps after 10 pm / weekdays"_s;
    rule.enabled = true;
    rule.trigger = trigger;
    rule.excludedModes = {CoachMode::doNotDisturb, CoachMode::focus};
    rule.activeTimeWindow = TimeWindow{22, 6};
    rule.cooldownMinutes = 30;
    rule.responseStyle = InterventionStyle::playful;
    rule.createdAt = at("2025-03-01T09:30:00Z");
    rule.updatedAt = at("2025-03-02T10:00:00Z");
    return rule;
}

TEST_F(RuleRecordsTest, RulesRoundTripByteStably) {
    AccountabilityRule bare = categoryRule();
    bare.id = kRecordID;
    bare.trigger =
        RuleTrigger{RuleTrigger::Kind::application, {}, {u"org.gnome.Terminal"_s}, {}, std::nullopt, 0};
    bare.excludedModes.clear();
    bare.activeTimeWindow.reset();
    const QList<AccountabilityRule> rules{categoryRule(), bare,
                                          AccountabilityRule::youtubeTemplate(at("2025-03-07T09:30:00Z"))};
    expectByteStableRoundTrip(rules, u"rules.json"_s);

    const QJsonArray json = decodeJsonDocument(dir.read(u"rules.json"_s)).toArray();
    const QJsonObject full = json.at(0).toObject();
    EXPECT_EQ(full.keys(), (QStringList{u"activeTimeWindow"_s, u"cooldownMinutes"_s, u"createdAt"_s,
                                        u"enabled"_s, u"excludedModes"_s, u"id"_s, u"name"_s,
                                        u"responseStyle"_s, u"trigger"_s, u"updatedAt"_s}));
    EXPECT_EQ(full.value(u"trigger"_s).toObject().keys(),
              (QStringList{u"applicationNames"_s, u"bundleIdentifiers"_s, u"category"_s, u"domains"_s,
                           u"kind"_s, u"thresholdMinutes"_s}));
    EXPECT_EQ(full.value(u"activeTimeWindow"_s).toObject(),
              (QJsonObject{{u"endHour"_s, 6}, {u"startHour"_s, 22}}));
    EXPECT_EQ(full.value(u"trigger"_s).toObject().value(u"category"_s), u"social"_s);
    EXPECT_EQ(full.value(u"excludedModes"_s).toArray().size(), 2);
    // Absent optionals are left out; empty lists stay.
    EXPECT_FALSE(json.at(1).toObject().contains(u"activeTimeWindow"_s));
    EXPECT_FALSE(json.at(1).toObject().value(u"trigger"_s).toObject().contains(u"category"_s));
    EXPECT_EQ(json.at(1).toObject().value(u"trigger"_s).toObject().value(u"domains"_s), QJsonArray());
    EXPECT_EQ(json.at(1).toObject().value(u"excludedModes"_s), QJsonArray());
}

TEST_F(RuleRecordsTest, ExcludedModesReadAsASet) {
    const QJsonObject json = categoryRule().toJson().toObject();
    const auto withModes = [&](QJsonArray modes) {
        return AccountabilityRule::fromJson(changed(json, u"excludedModes"_s, modes));
    };
    const AccountabilityRule a = withModes({u"focus"_s, u"doNotDisturb"_s});
    const AccountabilityRule b = withModes({u"doNotDisturb"_s, u"focus"_s, u"doNotDisturb"_s});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, categoryRule());
    EXPECT_EQ(b.excludedModes.size(), 2u);
}

TEST_F(RuleRecordsTest, RuleReaderIsStrict) {
    const QJsonObject full = categoryRule().toJson().toObject();
    struct Case {
        const char* path;
        QJsonValue value; // Undefined: left out
        bool loads;
    };
    const Case cases[] = {
        {"trigger.domains", QJsonValue::Undefined, false},
        {"trigger.domains", QJsonValue::Null, false},
        {"trigger.applicationNames", QJsonArray{1}, false},
        {"trigger.bundleIdentifiers", u"org.gnome.Terminal"_s, false},
        {"trigger.category", QJsonValue::Undefined, true},
        {"trigger.category", QJsonValue::Null, true},
        {"trigger.category", u"Social"_s, false},
        {"trigger.kind", u"app"_s, false},
        {"trigger.kind", QJsonValue::Undefined, false},
        {"trigger.thresholdMinutes", QJsonValue::Undefined, false},
        {"trigger.thresholdMinutes", u"45"_s, false},
        {"trigger", QJsonValue::Undefined, false},
        {"excludedModes", QJsonArray{u"relaxing"_s, u"sleeping"_s}, false},
        {"excludedModes", QJsonArray{u"Relaxing"_s}, false},
        {"excludedModes", QJsonArray{3}, false},
        {"excludedModes", QJsonValue::Undefined, false},
        {"activeTimeWindow", QJsonValue::Undefined, true},
        {"activeTimeWindow", QJsonValue::Null, true},
        {"activeTimeWindow", QJsonObject{{u"startHour"_s, 9}, {u"endHour"_s, 30}}, true}, // never validated
        {"activeTimeWindow.endHour", QJsonValue::Undefined, false},
        {"activeTimeWindow.startHour", 9.5, false},
        {"activeTimeWindow", u"9-17"_s, false},
        {"responseStyle", u"Gentle"_s, false},
        {"responseStyle", u"direct"_s, true},
        {"enabled", u"true"_s, false},
        {"cooldownMinutes", 1.5, false},
        {"name", QJsonValue::Undefined, false},
        {"id", u"not-an-id"_s, false},
        {"createdAt", QJsonValue::Undefined, false},
        {"updatedAt", u"2025-03-02"_s, false},
        {"colour", u"blue"_s, true}, // unknown keys are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileLoads<AccountabilityRule>({full, changed(full, QString::fromLatin1(c.path), c.value)}),
                  c.loads);
    }
}

TEST_F(RuleRecordsTest, YoutubeTemplate) {
    const QDateTime now = at("2025-03-07T09:30:00Z");
    const AccountabilityRule rule = AccountabilityRule::youtubeTemplate(now);
    EXPECT_EQ(rule.name, u"Extended YouTube check-in (template)"_s);
    EXPECT_FALSE(rule.enabled);
    EXPECT_EQ(rule.trigger, (RuleTrigger{RuleTrigger::Kind::application,
                                         {u"YouTube"_s},
                                         {u"firefox"_s, u"google-chrome"_s},
                                         {u"youtube.com"_s},
                                         std::nullopt,
                                         90}));
    EXPECT_EQ(rule.excludedModes, (std::set{CoachMode::relaxing, CoachMode::exercising}));
    EXPECT_FALSE(rule.activeTimeWindow);
    EXPECT_EQ(rule.cooldownMinutes, 120);
    EXPECT_EQ(rule.responseStyle, InterventionStyle::gentle);
    EXPECT_EQ(rule.createdAt, now);
    EXPECT_EQ(rule.updatedAt, now);
    EXPECT_FALSE(rule.id.isNull());
    EXPECT_NE(AccountabilityRule::youtubeTemplate(now).id, rule.id);
}

} // namespace
