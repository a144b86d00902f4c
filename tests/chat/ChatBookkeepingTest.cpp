#include "chat/ChatService.h"
#include "chat/ChatTurn.h"

#include "../llm/LLMPrinters.h"
#include "ChatTestActions.h"
#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "actions/WriteGate.h"
#include "llm/RurezTools.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QStringList names(const QList<LLMToolDefinition>& tools) {
    QStringList out;
    for (const LLMToolDefinition& tool : tools)
        out << tool.name;
    return out;
}

QStringList actionToolNames() {
    return names(RurezTools::actionTools());
}

LLMToolCall call(const char* name, const char* arguments) {
    return LLMToolCall(QStringLiteral("call-1"), QString::fromLatin1(name), QString::fromUtf8(arguments));
}

const QString kPending = QStringLiteral("registered as a pending proposal — it awaits the user's "
                                        "confirmation in the app; do not claim it is active "
                                        "or done");
const QString kAutoApproved = QStringLiteral("auto-approved — the user chose \"Allow always\" for this kind "
                                             "of change, so no banner appears: it applies "
                                             "when this turn completes and the app posts the outcome in "
                                             "chat. You may say it is done; do NOT ask the user "
                                             "to confirm anything");
const QString kNoted = QStringLiteral("noted — applied when this turn completes");

TEST(ChatToolListTest, ComposesRetrievalLoadedDeferredAndActionTools) {
    const QSet<QString> loaded{QStringLiteral("apps_read_file"), QStringLiteral("apps_list_files"),
                               QStringLiteral("no_such_tool")};
    EXPECT_EQ(names(ChatTurn::buildToolList(false, true, true, true, loaded)), actionToolNames());

    const QStringList all = names(ChatTurn::buildToolList(true, true, true, true, loaded));
    const QStringList expected =
        names(RurezTools::retrievalTools(true, true)) +
        QStringList{QStringLiteral("apps_list_files"), QStringLiteral("apps_read_file")} + actionToolNames();
    EXPECT_EQ(all, expected);
    EXPECT_EQ(names(RurezTools::retrievalTools(true, true)).size(), 9);

    // Memory off: no memory tool, loaded or not, though describe_tool said it was available.
    const QStringList memoryOff = names(ChatTurn::buildToolList(
        true, true, true, false,
        {QStringLiteral("memory_expand_period"), QStringLiteral("apps_list_sources")}));
    EXPECT_EQ(memoryOff,
              QStringList({QStringLiteral("describe_tool"), QStringLiteral("interventions_recent"),
                           QStringLiteral("screen_capture"), QStringLiteral("apps_list_sources")}) +
                  actionToolNames());
}

TEST(ChatClaimTest, FindsClaimedChangesIgnoringCase) {
    const struct {
        const char* text;
        bool claims;
    } cases[] = {
        {"Done! I'VE QUEUED a reminder for you.", true},
        {"I proposed that yesterday.", true},
        {"It's queued — confirm it in the app.", true},
        {"Waiting for your confirmation.", true},
        {"Sure, see you at five.", false},
        {"I\u2019ve queued it", false}, // only the plain apostrophe counts
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatTurn::claimsActionWithoutCalling(QString::fromUtf8(c.text)), c.claims) << c.text;
}

TEST(ChatAcknowledgementTest, WordsEachCallByWhetherItWaitsForTheUser) {
    const FakeClock clock;
    const VovSettings settings;
    const QMap<QString, bool> none;
    const QMap<QString, bool> allowCalendar{{QStringLiteral("calendar_write"), false}};
    const QMap<QString, bool> allowSettings{{QStringLiteral("settings_change"), false}};
    const char* event = R"({"proposalId":"ev-1","title":"Dentist","start":"2026-07-28T15:00:00Z"})";
    const struct {
        const char* label;
        LLMToolCall call;
        QMap<QString, bool> confirmations;
        QString expected;
    } cases[] = {
        {"event allowed always", call("propose_calendar_event", event), allowCalendar, kAutoApproved},
        {"event, empty map", call("propose_calendar_event", event), none, kPending},
        {"reminder, only events allowed", call("propose_reminder", R"({"proposalId":"r","title":"Call"})"),
         allowCalendar, kPending},
        {"always-confirm key",
         call("update_settings", R"({"proposalId":"s","key":"excludedBundleIDs","value":"[\"a.b\"]"})"),
         allowSettings, kPending},
        {"setting allowed always",
         call("update_settings", R"({"proposalId":"s","key":"mode","value":"focus"})"), allowSettings,
         kAutoApproved},
        {"forget always waits",
         call("forget_memory", R"({"proposalId":"f","target":"note","id":"abcd1234"})"), allowSettings,
         kPending},
        {"temporary mode", call("set_temporary_mode", R"({"mode":"focus","minutes":30})"), none, kNoted},
        {"no arguments", call("propose_reminder", "{}"), none,
         QStringLiteral("error: missing or invalid arguments — nothing was registered")},
        // A change the write rules refuse is acknowledged as refused, with the reason.
        {"refused value", call("update_settings", R"({"proposalId":"s","key":"mode","value":"sleepy"})"),
         allowSettings,
         QStringLiteral("refused: mode must be one of: openEnded, focus, studying, relaxing, exercising, "
                        "doNotDisturb — nothing was registered")},
        {"refused key",
         call("update_settings", R"({"proposalId":"s","key":"memoryEnabled","value":"false"})"), none,
         QStringLiteral(
             "refused: 'memoryEnabled' is not a setting the assistant may change — nothing was registered")},
        // The scheme is checked against the mascot the same call sets.
        {"mascot with its scheme",
         call("set_mascot", R"({"proposalId":"m","mascot":"axolotl","colorScheme":"pink"})"), allowSettings,
         kAutoApproved},
        {"mascot with a foreign scheme",
         call("set_mascot", R"({"proposalId":"m","mascot":"axolotl","colorScheme":"brown"})"), allowSettings,
         QStringLiteral(
             "refused: mascotColorScheme must be one of: golden, pink, blue, lavender (for the current "
             "mascot) — the rest of this call was ") +
             kAutoApproved},
    };
    for (const auto& c : cases) {
        VovSettings current = settings;
        current.actionConfirmations = c.confirmations;
        EXPECT_EQ(WriteGate::acknowledgement(ActionParser::actionsFromToolCall(c.call, clock), current),
                  c.expected)
            << c.label;
    }
}

// A change the user already answered is told as such, alone or beside the call's other changes,
// and never as waiting or done.
TEST(ChatAcknowledgementTest, AChangeAnsweredEarlierIsToldAsSuch) {
    const FakeClock clock;
    const QString confirmed = QStringLiteral(
        "already confirmed by the user earlier — nothing new was queued and nothing changes now");
    const QString rejected = QStringLiteral(
        "already rejected by the user earlier — nothing new was queued and nothing changes now");
    // The mascot was answered earlier; its scheme was not.
    const auto answered = [](RuleProposal::Status status) {
        return [status](const RuleProposal& p) -> std::optional<RuleProposal::Status> {
            if (p.proposalId == QStringLiteral("m"))
                return status;
            return std::nullopt;
        };
    };
    const QMap<QString, bool> allowSettings{{QStringLiteral("settings_change"), false}};
    const LLMToolCall mascot = call("set_mascot", R"({"proposalId":"m","mascot":"axolotl"})");
    const LLMToolCall withScheme =
        call("set_mascot", R"({"proposalId":"m","mascot":"axolotl","colorScheme":"pink"})");
    const QString axolotl = QStringLiteral("axolotl");
    const QString mouse = QStringLiteral("mouse");
    const struct {
        const char* label;
        LLMToolCall call;
        QString form; // the mascot now
        QMap<QString, bool> confirmations;
        RuleProposal::Status status;
        QString expected;
    } cases[] = {
        {"confirmed, asks first", mascot, axolotl, {}, RuleProposal::Status::confirmed, confirmed},
        {"confirmed, allowed always", mascot, axolotl, allowSettings, RuleProposal::Status::confirmed,
         confirmed},
        {"rejected", mascot, mouse, {}, RuleProposal::Status::rejected, rejected},
        {"beside a change that waits",
         withScheme,
         axolotl,
         {},
         RuleProposal::Status::confirmed,
         confirmed + QStringLiteral(" — the rest of this call was ") + kPending},
        // The scheme is checked against the form as it stays: the rejected mascot is not made.
        {"beside a refusal",
         withScheme,
         mouse,
         {},
         RuleProposal::Status::rejected,
         QStringLiteral("refused: mascotColorScheme must be one of: original, brown, white (for the "
                        "current mascot); ") +
             rejected},
    };
    for (const auto& c : cases) {
        VovSettings current;
        current.mascot = c.form;
        current.actionConfirmations = c.confirmations;
        const QString told = WriteGate::acknowledgement(ActionParser::actionsFromToolCall(c.call, clock),
                                                        current, answered(c.status));
        EXPECT_EQ(told, c.expected) << c.label;
    }
}

TEST(ChatLoggedActionsTest, KeepsActionCallsAndLogsThoseThatDescribeNothing) {
    const FakeClock clock;
    LogCapture log;
    const QList<RurezAction> actions = ChatTurn::loggedActions(
        {call("memory_read_section", R"({"path":"a.b"})"),
         call("propose_reminder", R"({"proposalId":"r-1","title":"Call mom"})"),
         call("propose_reminder", R"({"title":7})"),
         call("set_mascot", R"({"proposalId":"m","mascot":"axolotl","colorScheme":"pink"})")},
        clock);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(proposalIdOf(actions[0]), QStringLiteral("r-1"));
    EXPECT_EQ(actions[1].actionCase(), RurezAction::Case::updateSettings);
    EXPECT_EQ(actions[2].actionCase(), RurezAction::Case::updateSettings);
    EXPECT_EQ(actions[0].proposal()->createdAt, clock.now());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "rurez: dropped action call propose_reminder with args: {\"title\":7}")});
}

TEST(ChatDedupeTest, KeepsTheFirstOfEachProposalAndTemporaryMode) {
    const FakeClock clock;
    auto reminder = [&](const char* id, const char* title) {
        return ChatTurn::loggedActions(
                   {call("propose_reminder", QStringLiteral(R"({"proposalId":"%1","title":"%2"})")
                                                 .arg(QLatin1String(id), QLatin1String(title))
                                                 .toUtf8()
                                                 .constData())},
                   clock)
            .first();
    };
    const RurezAction focus30 = RurezAction::setTemporaryMode(CoachMode::focus, 30);
    const RurezAction focus45 = RurezAction::setTemporaryMode(CoachMode::focus, 45);
    const RurezAction first = reminder("r-1", "Call mom");
    const QList<RurezAction> kept = ChatTurn::dedupedActions(
        {first, reminder("r-1", "Call mum"), focus30, focus45, focus30, reminder("r-2", "Water plants")});
    ASSERT_EQ(kept.size(), 4);
    EXPECT_EQ(kept[0], first);
    EXPECT_EQ(kept[1], focus30);
    EXPECT_EQ(kept[2], focus45);
    EXPECT_EQ(proposalIdOf(kept[3]), QStringLiteral("r-2"));
    // A proposal id that reads like a mode key is no mode.
    const QList<RurezAction> mixed = ChatTurn::dedupedActions(
        {reminder("mode:focus:30", "x"), RurezAction::setTemporaryMode(CoachMode::focus, 30)});
    EXPECT_EQ(mixed.size(), 2);
}

} // namespace
