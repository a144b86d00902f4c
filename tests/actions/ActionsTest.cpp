#include "actions/ActionParser.h"

#include "ActionTestSupport.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

QStringList lines(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << q(item);
    return out;
}

struct ActionCase {
    const char* name;
    const char* body;
    QStringList expected;
};

TEST(ActionParserActions, DecodeActions) {
    const FakeClock clock;
    const ActionCase cases[] = {
        {"set_mascot with a colour scheme gives two changes",
         R"({"actions":[{"type":"set_mascot","proposalId":"P","mascot":"axolotl","colorScheme":"pink"}]})",
         lines({"settingsChange P \"form → axolotl\" set mascot=\"axolotl\"",
                "settingsChange P-scheme \"color scheme → pink\" set mascotColorScheme=\"pink\""})},
        {"set_mascot with an empty colour scheme",
         R"([{"type":"set_mascot","proposalId":"P","mascot":"meme","colorScheme":""}])",
         lines({"settingsChange P \"form → meme\" set mascot=\"meme\""})},
        {"mascot ids are not checked here", R"([{"type":"set_mascot","proposalId":"P","mascot":"dragon"}])",
         lines({"settingsChange P \"form → dragon\" set mascot=\"dragon\""})},
        {"set_mascot with an empty mascot",
         R"([{"type":"set_mascot","proposalId":"P","mascot":"","colorScheme":"pink"}])",
         {}},
        {"JSON text in a string value is read",
         R"([{"type":"update_settings","proposalId":"c","key":"canvasSyncEnabled","value":"true"}])",
         lines({"settingsChange c \"canvasSyncEnabled → true\" set canvasSyncEnabled=true"})},
        {"a number in a string",
         R"([{"type":"update_settings","proposalId":"n","key":"pollMinutes","value":" 30 "}])",
         lines({"settingsChange n \"pollMinutes →  30 \" set pollMinutes=30"})},
        {"an array in a string, named as written",
         R"([{"type":"update_settings","proposalId":"a","key":"excludedBundleIDs","value":"[\"x\", 1]"}])",
         lines({"settingsChange a \"excludedBundleIDs → [\"x\", 1]\" set excludedBundleIDs=[\"x\",1]"})},
        {"a plain word stays a string",
         R"([{"type":"update_settings","proposalId":"m","key":"mode","value":"focus"}])",
         lines({"settingsChange m \"mode → focus\" set mode=\"focus\""})},
        {"a boolean value",
         R"([{"type":"update_settings","proposalId":"b","key":"memoryEnabled","value":false}])",
         lines({"settingsChange b \"memoryEnabled → no\" set memoryEnabled=false"})},
        {"a null value is no value",
         R"([{"type":"update_settings","proposalId":"b","key":"k","value":null}])",
         {}},
        {"a missing value", R"([{"type":"update_settings","proposalId":"b","key":"k"}])", {}},
        {"an empty key", R"([{"type":"update_settings","proposalId":"b","key":"","value":1}])", {}},
        {"set_persona", R"([{"type":"set_persona","proposalId":"p","persona":"deadpanRoommate"}])",
         lines({"settingsChange p \"persona → deadpanRoommate\" set companionPersona=\"deadpanRoommate\""})},
        {"calendar event",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"Study","start":"2026-07-28T15:00:00Z",
              "end":"2026-07-28T18:30:00.5+02:00","notes":"","calendarName":"School"}])",
         lines({"calendarEvent e \"Study\" event \"Study\" 2026-07-28T15:00:00.000Z 2026-07-28T16:30:00.500Z "
                "notes=\"\" calendar=\"School\""})},
        {"calendar event with an unreadable end",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"Study","start":"2026-07-28T15:00:00Z","end":"later"}])",
         lines({"calendarEvent e \"Study\" event \"Study\" 2026-07-28T15:00:00.000Z - notes=- calendar=-"})},
        {"calendar event with a date only",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"Study","start":"2026-07-28"}])",
         {}},
        {"calendar event without a zone",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"Study","start":"2026-07-28T15:00:00"}])",
         {}},
        {"calendar event without a start",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"Study"}])",
         {}},
        {"calendar event with an empty title",
         R"([{"type":"propose_calendar_event","proposalId":"e","title":"","start":"2026-07-28T15:00:00Z"}])",
         {}},
        {"reminder with an unreadable due time",
         R"([{"type":"propose_reminder","proposalId":"r","title":"Milk","due":"tomorrow","notes":"oat"}])",
         lines({"reminder r \"Milk\" reminder \"Milk\" due=- notes=\"oat\""})},
        {"reminder due with a fraction of a second",
         R"([{"type":"propose_reminder","proposalId":"r","title":"Milk","due":"2026-07-29T08:00:00.250Z"}])",
         lines({"reminder r \"Milk\" reminder \"Milk\" due=2026-07-29T08:00:00.250Z notes=-"})},
        {"forget with a target in capitals",
         R"([{"type":"forget_memory","proposalId":"f","target":"Note","id":"3f2a"}])",
         {}},
        {"forget observations without any filter",
         R"([{"type":"forget_memory","proposalId":"f","target":"observations"}])",
         lines({"forgetMemory f \"forget observations\" forget observations id=- path=- query=- from=- to=- "
                "tags=- "
                "summary=\"\""})},
        {"forget keeps its selectors as written",
         R"([{"type":"forget_memory","proposalId":"f","target":"referenceSection","id":"","path":"school.exams",
              "query":"q","from":"yesterday","to":"","tags":[]}])",
         lines({"forgetMemory f \"forget referenceSection\" forget referenceSection id=\"\" "
                "path=\"school.exams\" "
                "query=\"q\" from=\"yesterday\" to=\"\" tags=[] summary=\"\""})},
        {"temporary mode without minutes and without proposal id",
         R"([{"type":"set_temporary_mode","mode":"focus"}])", lines({"mode focus 60"})},
        {"temporary mode minutes pass unchanged",
         R"([{"type":"set_temporary_mode","mode":"relaxing","minutes":0},
             {"type":"set_temporary_mode","mode":"doNotDisturb","minutes":20000,"proposalId":""},
             {"type":"set_temporary_mode","mode":"studying","minutes":-5}])",
         lines({"mode relaxing 0", "mode doNotDisturb 20000", "mode studying -5"})},
        {"temporary mode in capitals", R"([{"type":"set_temporary_mode","mode":"Focus"}])", {}},
        {"rule with every field",
         R"([{"type":"propose_rule","proposalId":"yt","rule":{"name":"YouTube","applicationMatch":["Firefox"],
              "bundleIDMatch":["org.mozilla.firefox"],"domainMatch":["youtube.com","youtu.be"],"thresholdMinutes":30,
              "excludedModes":["relaxing","nap","focus","focus"],"cooldownMinutes":45,"responseStyle":"playful"}}])",
         lines(
             {"rule yt \"YouTube\" app=[Firefox] bundle=[org.mozilla.firefox] domain=[youtube.com,youtu.be] "
              "threshold=30 excluded=[focus,relaxing] cooldown=45 style=playful"})},
        {"rule with defaults, values unchanged",
         R"([{"type":"propose_rule","proposalId":"r","rule":{"name":"","thresholdMinutes":99999,"responseStyle":"Playful"}},
             {"type":"propose_rule","proposalId":"s","rule":{"name":"n","thresholdMinutes":0,"cooldownMinutes":-1}}])",
         lines(
             {"rule r \"\" app=[] bundle=[] domain=[] threshold=99999 excluded=[] cooldown=120 style=gentle",
              "rule s \"n\" app=[] bundle=[] domain=[] threshold=0 excluded=[] cooldown=-1 style=gentle"})},
        {"rule type without a rule", R"([{"type":"propose_rule","proposalId":"r"}])", {}},
        {"no proposal id, no proposal",
         R"([{"type":"propose_reminder","title":"Milk"},
             {"type":"propose_rule","rule":{"name":"r","thresholdMinutes":5}},
             {"type":"update_settings","key":"mode","value":"focus"},
             {"type":"set_persona","persona":"classic"},
             {"type":"set_mascot","mascot":"mouse"},
             {"type":"forget_memory","target":"note","id":"3f2a"},
             {"type":"propose_calendar_event","title":"x","start":"2026-07-28T15:00:00Z"}])",
         {}},
        {"an empty proposal id", R"([{"type":"propose_reminder","proposalId":"","title":"Milk"}])", {}},
        {"unknown types are skipped, the others stay",
         R"({"actions":[{"type":"propose_rules","proposalId":"x","title":"Milk"},
                        {"type":"Propose_reminder","proposalId":"y","title":"Milk"},
                        {"type":"propose_reminder","proposalId":"z","title":"Milk"}]})",
         lines({"reminder z \"Milk\" reminder \"Milk\" due=- notes=-"})},
        {"one payload of the wrong type loses the block",
         R"({"actions":[{"type":"propose_reminder","proposalId":"z","title":"Milk"},
                        {"type":"set_temporary_mode","mode":"focus","minutes":"30"}]})",
         {}},
        {"white space and line breaks around the body",
         "\n \t[{\"type\":\"set_temporary_mode\",\"mode\":\"exercising\",\"minutes\":25}]\r\n ",
         lines({"mode exercising 25"})},
        {"not an action block", R"({"name":"wobblefen"})", {}},
        {"broken JSON", R"({"actions":[)", {}},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<RurezAction> actions = ActionParser::decodeActions(q(c.body), clock);
        EXPECT_EQ(describe(actions), c.expected);
        expectWellFormed(actions, clock.now());
    }
}

TEST(ActionParserActions, LooksLikeActionBlock) {
    struct Case {
        const char* body;
        bool expected;
    };
    const Case cases[] = {
        {R"({"actions":[]})", true},
        {"[]", true},
        {"\n  []  \n", true},
        {R"([{"type":"dance"}])", true},
        {R"({"actions":[{"type":"propose_reminder","proposalId":"r","title":"Milk"}]})", true},
        {R"({"tools":[]})", false},
        {R"({"name":"wobblefen","version":2})", false},
        {"[1, 2, 3]", false},
        {R"([{"type":"propose_reminder","title":7}])", false},
        {R"({"actions":[)", false},
        {"", false},
        {"actions", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionParser::looksLikeActionBlock(q(c.body)), c.expected) << c.body;
}

struct NativeCase {
    const char* name;
    const char* tool;
    const char* arguments;
    QStringList expected;
};

TEST(ActionParserActions, ActionsFromToolCall) {
    const FakeClock clock;
    const NativeCase cases[] = {
        {"a JSON text in a string is named as read", "update_settings",
         R"({"proposalId":"c","key":"canvasSyncEnabled","value":"true"})",
         lines({"settingsChange c \"canvasSyncEnabled → yes\" set canvasSyncEnabled=true"})},
        {"a plain word stays a string", "update_settings",
         R"({"proposalId":"m","key":"mode","value":"focus"})",
         lines({"settingsChange m \"mode → focus\" set mode=\"focus\""})},
        {"a null value is a value", "update_settings", R"({"proposalId":"t","key":"theme","value":null})",
         lines({"settingsChange t \"theme → —\" set theme=null"})},
        {"no value", "update_settings", R"({"proposalId":"t","key":"theme"})", {}},
        {"a key that is no string", "update_settings", R"({"proposalId":"t","key":1,"value":1})", {}},
        {"minutes clamped up", "set_temporary_mode", R"({"mode":"focus","minutes":0})",
         lines({"mode focus 1"})},
        {"minutes clamped down", "set_temporary_mode", R"({"mode":"focus","minutes":20000})",
         lines({"mode focus 10080"})},
        {"minutes rounded", "set_temporary_mode", R"({"mode":"focus","minutes":44.6})",
         lines({"mode focus 45"})},
        {"minutes as text", "set_temporary_mode", R"({"mode":"focus","minutes":"30"})",
         lines({"mode focus 60"})},
        {"minutes missing", "set_temporary_mode", R"({"mode":"studying"})", lines({"mode studying 60"})},
        {"mode that is no string", "set_temporary_mode", R"({"mode":["focus"],"minutes":5})", {}},
        {"rule threshold as text",
         "propose_rule",
         R"({"proposalId":"r","name":"YouTube","thresholdMinutes":"30"})",
         {}},
        {"rule threshold rounded, other values lenient", "propose_rule",
         R"({"proposalId":"r","name":"YouTube","thresholdMinutes":30.4,"cooldownMinutes":"x",
             "applicationMatch":"Firefox","domainMatch":["youtube.com",3,null],"excludedModes":["focus",1,"nap"],
             "responseStyle":""})",
         lines({"rule r \"YouTube\" app=[] bundle=[] domain=[youtube.com] threshold=30 excluded=[focus] "
                "cooldown=120 "
                "style=gentle"})},
        {"rule minutes clamped", "propose_rule",
         R"({"proposalId":"r","name":"n","thresholdMinutes":0,"cooldownMinutes":99999,"responseStyle":"direct",
             "rule":{"name":"ignored"}})",
         lines({"rule r \"n\" app=[] bundle=[] domain=[] threshold=1 excluded=[] cooldown=10080 "
                "style=direct"})},
        {"rule with an empty name",
         "propose_rule",
         R"({"proposalId":"r","name":"","thresholdMinutes":5})",
         {}},
        {"rule fields nested in a rule object",
         "propose_rule",
         R"({"proposalId":"r","rule":{"name":"n","thresholdMinutes":5}})",
         {}},
        {"empty optional texts count as absent", "propose_calendar_event",
         R"({"proposalId":"e","title":"Gym","start":"2026-07-28T15:00:00Z","end":"","notes":"","calendarName":""})",
         lines({"calendarEvent e \"Gym\" event \"Gym\" 2026-07-28T15:00:00.000Z - notes=- calendar=-"})},
        {"a start that is no string",
         "propose_calendar_event",
         R"({"proposalId":"e","title":"Gym","start":20260728})",
         {}},
        {"a title that is no string", "propose_reminder", R"({"proposalId":"r","title":5})", {}},
        {"reminder with notes and a due time", "propose_reminder",
         R"({"proposalId":"r","title":"Milk","due":"2026-07-29T10:00:00+02:00","notes":"oat"})",
         lines({"reminder r \"Milk\" reminder \"Milk\" due=2026-07-29T08:00:00.000Z notes=\"oat\""})},
        {"mascot with a scheme", "set_mascot",
         R"({"proposalId":"P","mascot":"axolotl","colorScheme":"pink"})",
         lines({"settingsChange P \"form → axolotl\" set mascot=\"axolotl\"",
                "settingsChange P-scheme \"color scheme → pink\" set mascotColorScheme=\"pink\""})},
        {"mascot with an empty scheme", "set_mascot",
         R"({"proposalId":"P","mascot":"mouse","colorScheme":""})",
         lines({"settingsChange P \"form → mouse\" set mascot=\"mouse\""})},
        {"mascot with a scheme that is no string", "set_mascot",
         R"({"proposalId":"P","mascot":"mouse","colorScheme":2})",
         lines({"settingsChange P \"form → mouse\" set mascot=\"mouse\""})},
        {"persona", "set_persona", R"({"proposalId":"p","persona":"devotedPet"})",
         lines({"settingsChange p \"persona → devotedPet\" set companionPersona=\"devotedPet\""})},
        {"an empty persona", "set_persona", R"({"proposalId":"p","persona":""})", {}},
        {"forget with lenient selectors", "forget_memory",
         R"({"proposalId":"f","target":"observations","id":"","query":"fight","tags":["mood",1],"from":7})",
         lines({"forgetMemory f \"forget observations\" forget observations id=- path=- query=\"fight\" "
                "from=- to=- "
                "tags=[mood] summary=\"\""})},
        {"forget with tags that are no array", "forget_memory",
         R"({"proposalId":"f","target":"note","id":"3f2a9c1e","tags":"x"})",
         lines(
             {"forgetMemory f \"forget note\" forget note id=\"3f2a9c1e\" path=- query=- from=- to=- tags=- "
              "summary=\"\""})},
        {"a proposal id that is no string", "propose_reminder", R"({"proposalId":7,"title":"Milk"})", {}},
        {"an empty proposal id", "propose_reminder", R"({"proposalId":"","title":"Milk"})", {}},
        {"empty arguments", "set_temporary_mode", "{}", {}},
        {"arguments that are no object", "set_temporary_mode", R"(["focus"])", {}},
        {"malformed arguments", "set_temporary_mode", R"({"mode":"focus")", {}},
        {"a name that is no action",
         "memory_search",
         R"({"proposalId":"x","query":"milk","mode":"focus"})",
         {}},
        {"names compare exactly", "Set_Temporary_Mode", R"({"mode":"focus"})", {}},
    };
    for (const NativeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LLMToolCall call(QStringLiteral("call_0"), q(c.tool), q(c.arguments));
        const QList<RurezAction> actions = ActionParser::actionsFromToolCall(call, clock);
        EXPECT_EQ(describe(actions), c.expected);
        expectWellFormed(actions, clock.now());
        const auto first = ActionParser::actionFromToolCall(call, clock);
        EXPECT_EQ(first.has_value(), !actions.isEmpty());
        if (first) {
            EXPECT_EQ(describe(*first), describe(actions.first()));
        }
    }
}

struct ParseCase {
    const char* name;
    const char* text;
    const char* display;
    QStringList actions;
};

const char* const kReminderEnvelope =
    R"({"actions":[{"type":"propose_reminder","proposalId":"milk","title":"Buy milk"}]})";

TEST(ActionParserActions, Parse) {
    const FakeClock clock;
    const QString milk = q("reminder milk \"Buy milk\" reminder \"Buy milk\" due=- notes=-");
    const ParseCase cases[] = {
        {"trailing actions block",
         "I'll remind "
         "you.\n```rurez-actions\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\","
         "\"title\":\"Buy milk\"}]}\n```",
         "I'll remind you.",
         {milk}},
        {"a sentence after the block: no trailing block, still hidden",
         "I'll remind you.\n```rurez-actions\n{\"actions\":[]}\n```\nAnything else?",
         "I'll remind you.\n\nAnything else?",
         {}},
        {"json block of ordinary JSON stays",
         "Config:\n```json\n{\"name\":\"wobblefen\"}\n```",
         "Config:\n```json\n{\"name\":\"wobblefen\"}\n```",
         {}},
        {"json block holding an envelope",
         "Done.\n```json\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\",\"title\":"
         "\"Buy milk\"}]}\n```",
         "Done.",
         {milk}},
        {"json block holding an empty array", "Done.\n```json\n[]\n```", "Done.", {}},
        {"json block with a malformed payload stays",
         "Done.\n```json\n[{\"type\":1}]\n```",
         "Done.\n```json\n[{\"type\":1}]\n```",
         {}},
        {"untagged block holding a bare array",
         "Focus time.\n```\n[{\"type\":\"set_temporary_mode\",\"mode\":\"focus\",\"minutes\":45}]\n```",
         "Focus time.", lines({"mode focus 45"})},
        {"untagged code stays", "Try:\n```\nls -la\n```", "Try:\n```\nls -la\n```", {}},
        {"actions block with broken JSON is hidden",
         "Oops.\n```rurez-actions\n{\"actions\":[\n```",
         "Oops.",
         {}},
        {"tools block is hidden and yields nothing",
         "Looking.\n```rurez-tools\n{\"tools\":[{\"name\":\"memory_toc\"}]}\n```",
         "Looking.",
         {}},
        {"block on one line stays",
         "Ok ```rurez-actions {\"actions\":[]} ```",
         "Ok ```rurez-actions {\"actions\":[]} ```",
         {}},
        {"tag line ended by CR LF stays",
         "Ok.\r\n```rurez-actions\r\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\","
         "\"title\":\"Buy milk\"}]}\r\n```",
         "Ok.\r\n```rurez-actions\r\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\","
         "\"title\":\"Buy milk\"}]}\r\n```",
         {}},
        {"a fence inside a JSON string",
         "Ok.\n```rurez-actions\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"f\",\"title\":"
         "\"a ``` b\"}]}\n```",
         "Ok.",
         {}},
        {"tag in capitals", "Ok.\n```JSON\n[]\n```", "Ok.\n```JSON\n[]\n```", {}},
        {"tag followed by more words", "Ok.\n```rurez-actions now\n[]\n```", "Ok.", {}},
        {"spaces and tabs around the tag",
         "Ok.\n```  rurez-actions\t\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\","
         "\"title\":\"Buy milk\"}]}\n```\n",
         "Ok.",
         {milk}},
        {"two blocks: both hidden, the trailing one counts",
         "First.\n```rurez-actions\n{\"actions\":[{\"type\":\"set_temporary_mode\",\"mode\":\"focus\"}]}\n```"
         "\n"
         "Second.\n```rurez-actions\n{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"milk\","
         "\"title\":\"Buy milk\"}]}\n```",
         "First.\n\nSecond.",
         {milk}},
        {"tools block earlier, json block at the end",
         "A\n```rurez-tools\n{}\n```\nB\n```json\n[{\"type\":\"set_temporary_mode\",\"mode\":\"focus\"}]\n``"
         "`",
         "A\n\nB", lines({"mode focus 60"})},
        {"an open block at the end",
         "Setting up...\n```rurez-actions\n{\"actions\":[{\"type\":",
         "Setting up...",
         {}},
        {"plain text", "  Just talking.\n", "Just talking.", {}},
        {"an empty reply", "", "", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ActionParser::ParseResult result = ActionParser::parse(q(c.text), clock);
        EXPECT_EQ(result.displayText, q(c.display));
        EXPECT_EQ(describe(result.actions), c.actions);
        expectWellFormed(result.actions, clock.now());
    }
}

TEST(ActionParserActions, ProposalsAreNewEachTime) {
    FakeClock clock;
    const QString reply = q("Ok.\n```rurez-actions\n") + q(kReminderEnvelope) + q("\n```");
    const auto first = ActionParser::parse(reply, clock);
    clock.advance(5);
    const auto second = ActionParser::parse(reply, clock);
    ASSERT_EQ(first.actions.size(), 1);
    ASSERT_EQ(second.actions.size(), 1);
    EXPECT_NE(first.actions[0], second.actions[0]);
    EXPECT_NE(first.actions[0].proposal()->id, second.actions[0].proposal()->id);
    EXPECT_EQ(second.actions[0].proposal()->createdAt, clock.now());
    EXPECT_EQ(describe(first.actions), describe(second.actions));

    RuleProposal same = *first.actions[0].proposal();
    EXPECT_EQ(first.actions[0], RurezAction::proposal(same));
    same.createdAt = same.createdAt.addSecs(1);
    EXPECT_NE(first.actions[0], RurezAction::proposal(same));

    EXPECT_EQ(RurezAction::setTemporaryMode(CoachMode::focus, 30),
              RurezAction::setTemporaryMode(CoachMode::focus, 30));
    EXPECT_NE(RurezAction::setTemporaryMode(CoachMode::focus, 30),
              RurezAction::setTemporaryMode(CoachMode::focus, 31));
    EXPECT_EQ(RurezAction::setTemporaryMode(CoachMode::focus, 30).proposal(), nullptr);
}

} // namespace
