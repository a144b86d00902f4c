#include "records/RuleProposal.h"

#include "core/Uuid.h"

#include "RecordFileChecks.h"
#include "support/FakeClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QString kID = QStringLiteral("6F1C6B3E-2D4A-4C59-9E0B-1A2B3C4D5E6F");

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A minimal stored proposal with `extra` members added.
QJsonObject stored(const QJsonObject& extra = {}) {
    QJsonObject o{{"id", kID}, {"proposalId", "study-rule"}, {"name", "Study rule"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

RuleProposal fullProposal() {
    RuleProposal p;
    p.id = *parseUuid(kID);
    p.proposalId = QStringLiteral("dentist-2025-03-04");
    p.kind = RuleProposal::Kind::calendarEvent;
    p.name = QStringLiteral("Dentist");
    p.applicationMatch = {QStringLiteral("Video")};
    p.bundleIDMatch = {QStringLiteral("org.example.video")};
    p.domainMatch = {QStringLiteral("video.example.test")};
    p.thresholdMinutes = 45;
    p.excludedModes = {CoachMode::relaxing, CoachMode::focus};
    p.cooldownMinutes = 30;
    p.responseStyle = InterventionStyle::playful;
    p.status = RuleProposal::Status::confirmed;
    p.createdAt = at("2025-03-01T09:30:00Z");
    p.payload = ProposedCalendarEvent{QStringLiteral("Dentist"), at("2025-03-04T14:00:00Z"),
                                      at("2025-03-04T15:00:00Z"), QStringLiteral("bring forms"),
                                      QStringLiteral("Personal")};
    return p;
}

// The full proposal with each of the four payloads in turn, its kind to match.
QList<RuleProposal> everyPayload() {
    const RuleProposal event = fullProposal();
    RuleProposal reminder = event;
    reminder.kind = RuleProposal::Kind::reminder;
    reminder.payload =
        ProposedReminder{QStringLiteral("Call back"), at("2025-03-05T08:00:00Z"), std::nullopt};
    RuleProposal settings = event;
    settings.kind = RuleProposal::Kind::settingsChange;
    settings.payload = ProposedSettingsChange{QStringLiteral("roles"), JSONValue::parse(R"(["tutor"])")};
    RuleProposal forget = event;
    forget.kind = RuleProposal::Kind::forgetMemory;
    forget.payload =
        ProposedForget{{std::nullopt, std::nullopt, QStringLiteral("exam"), QStringLiteral("last tuesday"),
                        QStringLiteral("2025-03-01T00:00:00Z"), QStringList{QStringLiteral("school")}},
                       ProposedForget::Target::observations,
                       QStringLiteral("exam worries")};
    return {event, reminder, settings, forget};
}

} // namespace

TEST(RuleProposalTest, AMinimalStoredProposalReadsWithTheDefaults) {
    const QDateTime readAt = at("2025-03-02T08:00:00Z");
    const RuleProposal p = RuleProposal::fromJson(stored(), readAt);
    EXPECT_EQ(p.id, *parseUuid(kID));
    EXPECT_EQ(p.proposalId, QStringLiteral("study-rule"));
    EXPECT_EQ(p.name, QStringLiteral("Study rule"));
    EXPECT_EQ(p.kind, RuleProposal::Kind::rule);
    EXPECT_TRUE(p.applicationMatch.isEmpty() && p.bundleIDMatch.isEmpty() && p.domainMatch.isEmpty());
    EXPECT_EQ(p.thresholdMinutes, 0);
    EXPECT_TRUE(p.excludedModes.empty());
    EXPECT_EQ(p.cooldownMinutes, 120);
    EXPECT_EQ(p.responseStyle, InterventionStyle::gentle);
    EXPECT_EQ(p.status, RuleProposal::Status::pending);
    EXPECT_EQ(p.createdAt, readAt);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.payload));

    // Null counts as missing; the reading time is the clock's when none is given.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const RuleProposal nulls = RuleProposal::fromJson(
        stored(parse(R"({"kind": null, "createdAt": null, "event": null, "excludedModes": null})")));
    EXPECT_EQ(nulls.kind, RuleProposal::Kind::rule);
    EXPECT_GE(nulls.createdAt, before);
    EXPECT_FALSE(nulls.event());
}

TEST(RuleProposalTest, WhatFailsTheRead) {
    const QJsonObject cases[] = {
        QJsonObject{{"id", kID}, {"name", "x"}},
        QJsonObject{{"id", kID}, {"proposalId", "x"}},
        QJsonObject{{"id", "not-a-uuid"}, {"proposalId", "x"}, {"name", "x"}},
        QJsonObject{{"proposalId", "x"}, {"name", "x"}},
        stored(parse(R"({"kind": "calendar_write"})")),
        stored(parse(R"({"excludedModes": ["focus", "napping"]})")),
        stored(parse(R"({"excludedModes": "focus"})")),
        stored(parse(R"({"thresholdMinutes": "5"})")),
        stored(parse(R"({"cooldownMinutes": 2.5})")),
        stored(parse(R"({"applicationMatch": ["a", 1]})")),
        stored(parse(R"({"status": "Pending"})")),
        stored(parse(R"({"responseStyle": "stern"})")),
        stored(parse(R"({"createdAt": "2025-03-01"})")),
        stored(parse(R"({"event": {"title": "Dentist"}})")),
        stored(parse(R"({"event": {"title": null, "start": "2025-03-04T14:00:00Z"}})")),
        stored(parse(R"({"reminder": {"due": "2025-03-04T14:00:00Z"}})")),
        stored(parse(R"({"settingsChange": {"key": "mode"}})")),
        stored(parse(R"({"forget": {"target": "note", "id": "abcd1234"}})")),
        stored(parse(R"({"forget": {"target": "everything", "summary": "all"}})")),
        stored(parse(R"({"forget": {"target": "observations", "tags": "school", "summary": "s"}})")),
    };
    for (const QJsonObject& json : cases)
        EXPECT_THROW(RuleProposal::fromJson(json, at("2025-03-02T08:00:00Z")), DecodeError)
            << QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

TEST(RuleProposalTest, WritesEveryKeyAndReadsItBack) {
    const RuleProposal full = fullProposal();
    const QJsonObject written = full.toJson().toObject();
    EXPECT_EQ(written.keys(),
              (QStringList{"applicationMatch", "bundleIDMatch", "cooldownMinutes", "createdAt", "domainMatch",
                           "event", "excludedModes", "id", "kind", "name", "proposalId", "responseStyle",
                           "status", "thresholdMinutes"}));
    EXPECT_EQ(written.value("id").toString(), kID);
    EXPECT_EQ(written.value("kind").toString(), QStringLiteral("calendarEvent"));

    // Each payload is written under its own key, and only it.
    const QList<RuleProposal> payloads = everyPayload();
    const char* keys[] = {"event", "reminder", "settingsChange", "forget"};
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        const QJsonObject json = payloads[i].toJson().toObject();
        for (qsizetype k = 0; k < payloads.size(); ++k)
            EXPECT_EQ(json.contains(QLatin1String(keys[k])), i == k) << keys[i] << " " << keys[k];
        EXPECT_EQ(RuleProposal::fromJson(json, QDateTime()), payloads[i]) << keys[i];
    }
    EXPECT_EQ(payloads[1].toJson().toObject().value("reminder").toObject().keys(),
              (QStringList{"due", "title"}));
    // The time bounds of a forget request are kept as written, valid dates or not.
    EXPECT_EQ(payloads[3].toJson().toObject().value("forget").toObject().value("from").toString(),
              QStringLiteral("last tuesday"));
    test::expectStoreRoundTrip(payloads +
                               QList<RuleProposal>{RuleProposal::fromJson(stored(), full.createdAt)});

    RuleProposal bare = full;
    bare.payload = {};
    for (const char* key : {"event", "reminder", "settingsChange", "forget"})
        EXPECT_FALSE(bare.toJson().toObject().contains(QLatin1String(key))) << key;

    // A file that holds more than one payload keeps the one its kind calls for.
    QJsonObject both = payloads[1].toJson().toObject();
    both.insert("event", written.value("event"));
    EXPECT_EQ(RuleProposal::fromJson(both, QDateTime()), payloads[1]);

    // A repeated excluded mode counts once.
    EXPECT_EQ(RuleProposal::fromJson(stored(parse(R"({"excludedModes": ["focus", "focus", "relaxing"]})")),
                                     QDateTime())
                  .excludedModes,
              (std::set<CoachMode>{CoachMode::focus, CoachMode::relaxing}));
}

TEST(RuleProposalTest, AProposedSettingValueOfAnyKindSurvivesTheFile) {
    for (const char* value :
         {R"({"a": [1, {"b": null}]})", "[1, \"two\", false]", "null", "3.5", "\"focus\""}) {
        RuleProposal p = everyPayload()[2];
        p.payload = ProposedSettingsChange{QStringLiteral("vovDataSources"), JSONValue::parse(value)};
        const QByteArray bytes = encodeJsonDocument(p.toJson());
        EXPECT_EQ(RuleProposal::fromJson(decodeJsonDocument(bytes), QDateTime()), p) << value;
    }
    const RuleProposal nullValue = RuleProposal::fromJson(
        stored(parse(R"({"settingsChange": {"key": "mode", "value": null}})")), QDateTime());
    ASSERT_TRUE(nullValue.settingsChange());
    EXPECT_EQ(*nullValue.settingsChange(),
              (ProposedSettingsChange{QStringLiteral("mode"), JSONValue::null()}));
}

TEST(RuleProposalTest, ActionClassesPerKind) {
    const std::pair<RuleProposal::Kind, const char*> cases[] = {
        {RuleProposal::Kind::rule, "rule"},
        {RuleProposal::Kind::calendarEvent, "calendar_write"},
        {RuleProposal::Kind::reminder, "reminder_write"},
        {RuleProposal::Kind::settingsChange, "settings_change"},
        {RuleProposal::Kind::forgetMemory, "memory_forget"},
    };
    for (const auto& [kind, actionClass] : cases)
        EXPECT_EQ(RuleProposal::actionClass(kind), QString::fromLatin1(actionClass));
    EXPECT_EQ(allEnumValues<RuleProposal::Kind>().size(), 5);
    EXPECT_EQ(ProposedForget::allTargets(),
              (QList<ProposedForget::Target>{
                  ProposedForget::Target::note, ProposedForget::Target::referenceItem,
                  ProposedForget::Target::referenceSection, ProposedForget::Target::observations}));
}

TEST(RuleProposalTest, MakeRuleBuildsAnEnabledApplicationRuleFromTheRuleFields) {
    const QDateTime now = at("2025-03-03T10:00:00Z");
    const RuleProposal minimal = RuleProposal::fromJson(stored(), now);
    const AccountabilityRule empty = minimal.makeRule(now);
    EXPECT_FALSE(empty.id.isNull());
    EXPECT_NE(empty.id, minimal.id);
    EXPECT_EQ(empty.name, QStringLiteral("Study rule"));
    EXPECT_TRUE(empty.enabled);
    EXPECT_EQ(empty.trigger, (RuleTrigger{RuleTrigger::Kind::application, {}, {}, {}, std::nullopt, 0}));
    EXPECT_FALSE(empty.activeTimeWindow);
    EXPECT_EQ(empty.cooldownMinutes, 120);
    EXPECT_EQ(empty.createdAt, now);
    EXPECT_EQ(empty.updatedAt, now);
    EXPECT_NE(minimal.makeRule(now).id, empty.id);

    // Whatever its kind, only the rule fields are read.
    const RuleProposal full = fullProposal();
    const AccountabilityRule rule = full.makeRule(now);
    EXPECT_EQ(rule.trigger.applicationNames, full.applicationMatch);
    EXPECT_EQ(rule.trigger.bundleIdentifiers, full.bundleIDMatch);
    EXPECT_EQ(rule.trigger.domains, full.domainMatch);
    EXPECT_EQ(rule.trigger.thresholdMinutes, 45);
    EXPECT_EQ(rule.excludedModes, full.excludedModes);
    EXPECT_EQ(rule.cooldownMinutes, 30);
    EXPECT_EQ(rule.responseStyle, InterventionStyle::playful);

    // Minutes beyond the rule's range saturate instead of wrapping round.
    RuleProposal huge = minimal;
    huge.thresholdMinutes = qint64(1) << 40;
    huge.cooldownMinutes = -(qint64(1) << 40);
    EXPECT_EQ(huge.makeRule(now).trigger.thresholdMinutes, INT_MAX);
    EXPECT_EQ(huge.makeRule(now).cooldownMinutes, INT_MIN);
}

TEST(RuleProposalTest, EqualityTakesEveryField) {
    const RuleProposal a = fullProposal();
    RuleProposal b = a;
    EXPECT_EQ(a, b);
    b.status = RuleProposal::Status::rejected;
    EXPECT_NE(a, b);
    const RuleProposal setting = everyPayload()[2];
    b = setting;
    std::get<ProposedSettingsChange>(b.payload).value = JSONValue(QStringLiteral("tutor"));
    EXPECT_NE(setting, b);
    const RuleProposal forget = everyPayload()[3];
    b = forget;
    b.forget()->tags = QStringList();
    EXPECT_NE(forget, b) << "an empty tag list is not an absent one";
}
