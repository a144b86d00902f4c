#include "actions/WriteGate.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(WriteGateTest, ChangesThatAlwaysWaitForTheUser) {
    // The Canvas URL decides where the Canvas token goes, so it joins the keys that always ask.
    EXPECT_EQ(WriteGate::alwaysConfirmKeys(),
              (QSet<QString>{"cloudSyncEnabled", "excludedBundleIDs", "vovDataSources", "canvasBaseURL"}));
    EXPECT_EQ(WriteGate::alwaysConfirmClasses(),
              (QSet<QString>{"memory_delete_all", "activity_delete_history", "data_source_remove",
                             "memory_forget"}));

    const struct {
        const char* actionClass;
        QMap<QString, bool> confirmations;
        bool waits;
    } cases[] = {
        {"settings_change", {}, true},
        {"calendar_write", {{"calendar_write", false}}, false},
        {"calendar_write", {{"calendar_write", true}}, true},
        {"memory_forget", {{"memory_forget", false}}, true},
        {"data_source_remove", {{"data_source_remove", false}}, true},
        {"reminder_write", {{"calendar_write", false}}, true},
        {"settings_change", {{"settings_change", false}, {"calendar_write", true}}, false},
    };
    for (const auto& c : cases) {
        const QString actionClass = QString::fromLatin1(c.actionClass);
        EXPECT_EQ(WriteGate::requiresConfirmation(actionClass, c.confirmations), c.waits) << c.actionClass;
        VovSettings settings;
        settings.actionConfirmations = c.confirmations;
        EXPECT_EQ(WriteGate::requiresConfirmation(actionClass, settings.actionConfirmations), c.waits)
            << c.actionClass;
    }
}

RuleProposal proposalOf(RuleProposal::Kind kind) {
    RuleProposal p;
    p.kind = kind;
    p.proposalId = QStringLiteral("p");
    return p;
}

RuleProposal settingsChange(const char* key, JSONValue value) {
    RuleProposal p = proposalOf(RuleProposal::Kind::settingsChange);
    p.payload = ProposedSettingsChange{QString::fromLatin1(key), std::move(value)};
    return p;
}

TEST(WriteGateTest, DecidesEachKindAgainstTheSettings) {
    VovSettings askNothing;
    askNothing.actionConfirmations = {{QStringLiteral("calendar_write"), false},
                                      {QStringLiteral("reminder_write"), false},
                                      {QStringLiteral("settings_change"), false},
                                      {QStringLiteral("memory_forget"), false},
                                      {QStringLiteral("rule"), false}};
    const VovSettings askAll;
    const struct {
        const char* label;
        RuleProposal proposal;
        WriteDecision whenAllowed;
        WriteDecision whenAsked;
    } cases[] = {
        {"rule", proposalOf(RuleProposal::Kind::rule), WriteDecision::queue(), WriteDecision::queue()},
        {"forget", proposalOf(RuleProposal::Kind::forgetMemory), WriteDecision::queue(),
         WriteDecision::queue()},
        {"event", proposalOf(RuleProposal::Kind::calendarEvent), WriteDecision::perform(),
         WriteDecision::queue()},
        {"reminder", proposalOf(RuleProposal::Kind::reminder), WriteDecision::perform(),
         WriteDecision::queue()},
        {"setting", settingsChange("mode", JSONValue(QStringLiteral("focus"))), WriteDecision::perform(),
         WriteDecision::queue()},
        {"always-confirm key", settingsChange("canvasBaseURL", JSONValue(QStringLiteral("https://c.edu"))),
         WriteDecision::queue(), WriteDecision::queue()},
        {"refused value", settingsChange("mode", JSONValue(QStringLiteral("sleepy"))),
         WriteDecision::refuse(QStringLiteral("mode must be one of: openEnded, focus, studying, relaxing, "
                                              "exercising, doNotDisturb")),
         WriteDecision::refuse(QStringLiteral("mode must be one of: openEnded, focus, studying, relaxing, "
                                              "exercising, doNotDisturb"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteGate::decide(c.proposal, askNothing), c.whenAllowed) << c.label;
        EXPECT_EQ(WriteGate::decide(c.proposal, askAll), c.whenAsked) << c.label;
    }
}

} // namespace
