#include "llm/PersonaPrompts.h"
#include "llm/Prompts.h"

#include "support/FakeClock.h"

#include <QStringList>

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::FakeClock;

namespace {

const QString kIdentity =
    QStringLiteral("You are the user's wobbler, a private personal companion living on their computer.");

// Every argument of the main prompt, with the quietest values by default.
struct Args {
    QString memory;
    QString situation = QStringLiteral("The user is in Firefox.");
    CoachMode mode = CoachMode::openEnded;
    bool hasImage = false;
    QString referenceTOC;
    QString chronologicalIndex;
    QString sessionInfo;
    QString unfinishedIntent;
    bool toolsAvailable = false;
    bool nativeTools = true;
    QSet<AssistantRole> roles;
    CompanionPersona persona = CompanionPersona::classic;
    QString currentForm;
    bool canvasConnected = true;

    QString build(const Clock& clock) const {
        return Prompts::mainAssistant({memory, situation, mode, hasImage, referenceTOC, chronologicalIndex,
                                       sessionInfo, unfinishedIntent, toolsAvailable, nativeTools, roles,
                                       persona, currentForm, canvasConnected},
                                      clock);
    }
};

FakeClock berlinClock() {
    return FakeClock(at("2026-07-28T15:00:00Z"), QTimeZone("Europe/Berlin"));
}

TEST(MainAssistantPrompt, QuietestPromptHasExactlyTheFixedSections) {
    const FakeClock clock = berlinClock();
    const QString prompt = Args{}.build(clock);

    const QString head =
        kIdentity + QStringLiteral(" Your current persona: Classic. You keep durable memory of the "
                                   "user and awareness of their current activity.\n\n");
    ASSERT_TRUE(prompt.startsWith(head)) << s(prompt);
    const QString tail = QStringLiteral("\n\n") + PersonaPrompts::crisisBlock() + QStringLiteral("\n") +
                         QStringLiteral("\n\n") + Prompts::nativeActionInstructions() + QStringLiteral("\n") +
                         QStringLiteral("\n\nRemembered user context: none yet.\n") +
                         QStringLiteral("\n\nCurrent situation:\nThe user is in Firefox.") +
                         QStringLiteral("\n\nCurrent mode: Open-ended.\nCurrent date and time: "
                                        "2026-07-28T17:00:00+02:00 (Europe/Berlin)");
    ASSERT_TRUE(prompt.endsWith(tail)) << s(prompt);

    // What lies between is the classic voice block alone: a heading and six rule lines.
    const QString voice = prompt.mid(head.size(), prompt.size() - head.size() - tail.size());
    const QStringList lines = voice.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << s(voice);
    EXPECT_EQ(s(lines[0]), "Voice:");
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("- "))) << s(lines[i]);
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("- Concise by default — a few short sentences, matching the "
                                           "user's length and energy. A short message earns a short "
                                           "reply.")));
    EXPECT_TRUE(
        lines[2].contains(QStringLiteral("The chat box renders plain text, so markdown shows up as literal "
                                         "characters: no **, no #, no bullet or numbered lists.")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("No menus of options.")));
    EXPECT_EQ(s(lines[6]),
              "- Warm but not saccharine, direct without judgment, transparent about uncertainty, "
              "willing to correct yourself immediately.");
    EXPECT_FALSE(prompt.contains(PersonaPrompts::sharedCore()));
}

TEST(MainAssistantPrompt, PersonaBlockPerPersona) {
    const FakeClock clock = berlinClock();
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>()) {
        Args args;
        args.persona = persona;
        const QString prompt = args.build(clock);
        const std::string label = s(enumName(persona));

        EXPECT_TRUE(prompt.contains(QStringLiteral(" Your current persona: ") + displayName(persona) +
                                    QStringLiteral(". You keep durable memory")))
            << label;
        // The crisis paragraph stands after the persona block whatever the persona.
        const QString crisis = QStringLiteral("\n\n") + PersonaPrompts::crisisBlock() + QStringLiteral("\n");
        EXPECT_TRUE(prompt.contains(crisis)) << label;
        if (persona == CompanionPersona::classic) {
            EXPECT_TRUE(prompt.contains(QStringLiteral("current activity.\n\nVoice:\n- Concise by default")))
                << label;
            EXPECT_FALSE(prompt.contains(PersonaPrompts::sharedCore())) << label;
        } else {
            const QString block = QStringLiteral("current activity.\n\n") + PersonaPrompts::sharedCore() +
                                  QStringLiteral("\n\n") + PersonaPrompts::voice(persona) + crisis;
            EXPECT_TRUE(prompt.contains(block)) << label;
            EXPECT_FALSE(prompt.contains(QStringLiteral("- Concise by default"))) << label;
        }
    }
}

TEST(MainAssistantPrompt, ToolAndActionSectionsPerToolMode) {
    const FakeClock clock = berlinClock();
    const QString afterCrisis = PersonaPrompts::crisisBlock() + QStringLiteral("\n");
    struct Case {
        bool toolsAvailable;
        bool nativeTools;
        QString section;
    };
    const Case cases[] = {
        {false, true, QStringLiteral("\n\n") + Prompts::nativeActionInstructions()},
        {false, false, QStringLiteral("\n\n") + Prompts::actionInstructions()},
        {true, true,
         QStringLiteral("\n\n") + Prompts::nativeToolInstructions() + QStringLiteral("\n\n") +
             Prompts::nativeActionInstructions()},
        {true, false,
         QStringLiteral("\n\n") + Prompts::toolInstructions(true) + QStringLiteral("\n\n") +
             Prompts::actionInstructions()},
    };
    for (const Case& c : cases) {
        Args args;
        args.toolsAvailable = c.toolsAvailable;
        args.nativeTools = c.nativeTools;
        const QString prompt = args.build(clock);
        EXPECT_TRUE(
            prompt.contains(afterCrisis + c.section + QStringLiteral("\n\n\nRemembered user context")))
            << c.toolsAvailable << c.nativeTools << "\n"
            << s(prompt);
        // Fenced mode lists the accountability tools; native mode points at describe_tool instead.
        EXPECT_EQ(prompt.contains(QStringLiteral("- interventions_recent {}")),
                  c.toolsAvailable && !c.nativeTools);
        EXPECT_EQ(prompt.contains(QStringLiteral("call describe_tool with its name")),
                  c.toolsAvailable && c.nativeTools);
        EXPECT_EQ(prompt.contains(QStringLiteral("```rurez-actions")), !c.nativeTools);
    }
}

TEST(MainAssistantPrompt, EveryOptionalSectionInOrderWithItsSeparators) {
    const FakeClock clock = berlinClock();
    Args args;
    args.memory = QStringLiteral("Prefers short replies.");
    args.hasImage = true;
    args.referenceTOC = QStringLiteral("academics.professors — Professors");
    args.chronologicalIndex = QStringLiteral("[id:1a2b3c4d] week 2026-07-20");
    args.sessionInfo = QStringLiteral("Session 2026-07-28, started 09:12, 4 turns");
    args.unfinishedIntent = QStringLiteral("Finish the PSYC 2010 essay");
    args.toolsAvailable = true;
    args.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
    args.persona = CompanionPersona::judgmentalAnimal;
    args.currentForm = QStringLiteral("axolotl (pink color scheme)");
    args.canvasConnected = false;
    args.mode = CoachMode::doNotDisturb;
    const QString prompt = args.build(clock);

    const QStringList inOrder{
        kIdentity +
            QStringLiteral(" Your current desktop form: axolotl (pink color scheme). When you refer to "
                           "your own form or species, this is the one — name no other animal. If the user "
                           "asks you to become a different animal, that's the mascot setting — change it "
                           "with update_settings (key mascot); until the app confirms the change, this "
                           "line is still your form. Your current persona: Quietly Judgmental Animal."),
        QStringLiteral("current activity.\n\nCore principles:\n- Be a patient tutor."),
        QStringLiteral("never gatekeep.\n\n") + PersonaPrompts::sharedCore(),
        PersonaPrompts::crisisBlock() + QStringLiteral("\n\n\n") + Prompts::nativeToolInstructions(),
        Prompts::nativeActionInstructions() +
            QStringLiteral("\n\nStructured reference memory — table of contents (you always see this; open a "
                           "section with a memory tool when the user's question needs its detail):\n"
                           "academics.professors — Professors"),
        QStringLiteral(
            "\nChronological history index (daily/weekly summaries; expand a period with a memory tool "
            "when you need the underlying detail):\n[id:1a2b3c4d] week 2026-07-20"),
        QStringLiteral(
            "\n\nRemembered user context (your durable personal memory of the user — trust it, it is "
            "deliberately generous):\n---\nPrefers short replies.\n---\nPreferences in this memory "
            "are strong instructions for voice, length, and directness.\n"),
        QStringLiteral("\n\nCurrent session:\nSession 2026-07-28, started 09:12, 4 turns"),
        QStringLiteral("\n\nUnresolved intent from recent days (still open — follow up naturally when "
                       "relevant):\nFinish the PSYC 2010 essay\nCanvas is not connected yet. Don't open with "
                       "this,"),
        QStringLiteral(
            "from what you see.\n\nCurrent situation:\nThe user is in Firefox.\nA screenshot is "
            "attached to the user's message. Answer from what you actually see; never state a guess "
            "as fact, and if you can't tell something, say so in passing and move on."),
        QStringLiteral("\n\nCurrent mode: Do Not Disturb.\nCurrent date and time: 2026-07-28T17:00:00+02:00 "
                       "(Europe/Berlin)"),
    };
    qsizetype from = 0;
    for (const QString& piece : inOrder) {
        const qsizetype at = prompt.indexOf(piece, from);
        ASSERT_NE(at, -1) << "missing or out of order: " << s(piece) << "\n--- prompt ---\n" << s(prompt);
        from = at + piece.size();
    }
    EXPECT_EQ(from, prompt.size());
    EXPECT_TRUE(prompt.startsWith(kIdentity));
}

TEST(MainAssistantPrompt, TutorPrinciplesAndRoles) {
    const FakeClock clock = berlinClock();
    const QList<QSet<AssistantRole>> noPrinciples{{}, {AssistantRole::accountabilityPartner}};
    for (const auto& roles : noPrinciples) {
        Args args;
        args.roles = roles;
        EXPECT_FALSE(args.build(clock).contains(QStringLiteral("Core principles")));
    }
    Args args;
    args.roles = {AssistantRole::tutor};
    const QString prompt = args.build(clock);
    const qsizetype start = prompt.indexOf(QStringLiteral("\n\nCore principles:\n"));
    ASSERT_NE(start, -1);
    const qsizetype end = prompt.indexOf(QStringLiteral("\n\nVoice:\n"), start);
    const QStringList lines = prompt.mid(start + 19, end - start - 19).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << s(prompt.mid(start, end - start));
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("- "))) << s(line);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("- Be a patient tutor.")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("not knowing is the starting point, never a failure")));
    EXPECT_TRUE(
        lines[1].contains(QStringLiteral("Consult the learning.* reference sections (open them with a memory "
                                         "tool when the table of contents shows them)")));
    EXPECT_TRUE(
        lines[2].contains(QStringLiteral("are load-bearing, high-priority instructions — honor them every "
                                         "time you explain something.")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("- Teach the why, lightly")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("Never lecture unprompted, never gatekeep.")));
}

TEST(MainAssistantPrompt, EmptinessIsTestedWithoutTrimming) {
    const FakeClock clock = berlinClock();
    Args args;
    args.memory = QStringLiteral("   ");
    args.referenceTOC = QStringLiteral(" ");
    const QString prompt = args.build(clock);
    EXPECT_TRUE(prompt.contains(QStringLiteral("generous):\n---\n   \n---\nPreferences in this memory")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("none yet")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("needs its detail):\n \n\nRemembered")));

    // The form clause and the Canvas paragraph follow their own switches.
    EXPECT_FALSE(prompt.contains(QStringLiteral("Your current desktop form")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Canvas is not connected yet")));
    args.canvasConnected = false;
    EXPECT_TRUE(args.build(clock).contains(QStringLiteral("\n\nCanvas is not connected yet.")));
}

TEST(MainAssistantPrompt, CanvasGuidanceParagraph) {
    const FakeClock clock = berlinClock();
    Args args;
    args.canvasConnected = false;
    const QString prompt = args.build(clock);
    const qsizetype start = prompt.indexOf(QStringLiteral("\nCanvas is not connected yet."));
    const qsizetype end = prompt.indexOf(QStringLiteral("\n\nCurrent situation:"));
    ASSERT_NE(start, -1);
    const QStringList lines = prompt.mid(start + 1, end - start - 1).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Canvas is not connected yet. Don't open with this, but "
                                                   "when the conversation touches on schoolwork at "
                                                   "all, naturally mention that you can track their "
                                                   "assignments and deadlines if they connect Canvas.")));
    EXPECT_TRUE(
        lines[1].contains(QStringLiteral("Account → Settings → scroll to \"Approved Integrations\" → \"+ New "
                                         "Access Token\"")));
    EXPECT_TRUE(
        lines[2].contains(QStringLiteral("update_settings (key canvasBaseURL). The token itself you cannot "
                                         "set — it goes in the app's Settings → Connections page (paste the "
                                         "token, Connect).")));
    EXPECT_TRUE(
        lines[3].endsWith(QStringLiteral("capture a screenshot with screen_capture and walk them through it "
                                         "step by step from what you see.")));
}

// The date line gives the user's own wall-clock time with its offset, so "tomorrow at 9am" can be
// written for the hour the user means.
TEST(MainAssistantPrompt, DateLineIsLocalTimeWithOffsetAndZone) {
    struct Case {
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-07-28T17:00:00+02:00 (Europe/Berlin)"},
        {"America/New_York", "2026-07-28T11:00:00-04:00 (America/New_York)"},
        {"Asia/Kolkata", "2026-07-28T20:30:00+05:30 (Asia/Kolkata)"},
        {"America/St_Johns", "2026-07-28T12:30:00-02:30 (America/St_Johns)"},
        {"UTC", "2026-07-28T15:00:00+00:00 (UTC)"},
    };
    for (const Case& c : cases) {
        const FakeClock clock(at("2026-07-28T15:00:00Z"), QTimeZone(c.zone));
        const QString prompt = Args{}.build(clock);
        EXPECT_TRUE(
            prompt.endsWith(QStringLiteral("\nCurrent date and time: ") + QString::fromLatin1(c.expected)))
            << c.zone << ": " << s(prompt.right(80));
    }
    // Winter time in Berlin: the offset follows the date, not today's rule.
    const FakeClock winter(at("2026-01-10T08:05:09Z"), QTimeZone("Europe/Berlin"));
    EXPECT_TRUE(Args{}.build(winter).endsWith(QStringLiteral("2026-01-10T09:05:09+01:00 (Europe/Berlin)")));
}

TEST(MainAssistantPrompt, WorkedReminderExampleCarriesAnOffset) {
    const QString text = Prompts::actionInstructions();
    EXPECT_TRUE(text.contains(QStringLiteral(
        "Sure — I'll set that reminder for tomorrow at 9 AM. Confirm it in the banner and it's on your "
        "list.\n"
        "```rurez-actions\n"
        "{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"rem-email-pledo-20260725\",\"title\":"
        "\"Email Prof. Pledo\",\"due\":\"2026-07-25T09:00:00-04:00\"}]}\n"
        "```\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("T09:00:00Z")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"remind me to email Prof. Pledo tomorrow at 9am\"")));
}

TEST(ProtocolTexts, FencedToolList) {
    const QString withAccountability = Prompts::toolInstructions(true);
    const QString without = Prompts::toolInstructions(false);
    const QString accountability =
        QStringLiteral("- memory_get_active_context {} — live situational context.\n"
                       "- interventions_recent {} — recent proactive messages and "
                       "outcomes.\n");
    EXPECT_TRUE(
        withAccountability.contains(QStringLiteral("- memory_get_daily_session {} — the active session's "
                                                   "metadata.\n") +
                                    accountability +
                                    QStringLiteral("- memory_list_active_goals {} — active goals from "
                                                   "memory.\n")));
    EXPECT_EQ(s(QString(withAccountability).remove(accountability)), s(without));

    EXPECT_TRUE(without.startsWith(QStringLiteral(
        "Memory tools: detailed reference sections and archived observations are NOT injected above. When "
        "the "
        "user's question needs them, request retrieval by ending your reply with a fenced rurez-tools block "
        "(and "
        "nothing after it):\n\n```rurez-tools\n"
        "{\"tools\":[{\"name\":\"memory_read_section\",\"args\":{\"path\":\"academics.professors\"}}]}\n```"
        "\n\n"
        "Available tools (local, instant, deterministic):\n- memory_get_table_of_contents {}")));
    EXPECT_TRUE(
        without.contains(QStringLiteral("refuse secret-shaped files.\n- screen_capture {reason?} — take ONE "
                                        "fresh screenshot of the user's current screen.")));
    EXPECT_TRUE(
        without.contains(QStringLiteral("never state a guess as fact.\n\nRules: at most 4 tool calls per "
                                        "request.")));
    EXPECT_TRUE(
        without.endsWith(QStringLiteral("Never emit both a tools block and a final answer in the same reply. "
                                        "Never emit an empty tools block.")));

    EXPECT_FALSE(withAccountability.contains(QStringLiteral("describe_tool")));
}

TEST(ProtocolTexts, NativeActionGuidance) {
    const QString text = Prompts::nativeActionInstructions();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "Vov control via action functions: when the user asks you to change your mode, add a calendar event "
        "or "
        "reminder, change an app setting, or forget something specific, call the matching function "
        "(set_temporary_mode, propose_calendar_event, propose_reminder, update_settings, forget_memory) in "
        "the "
        "same reply as your spoken answer.\n- ")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("\n- proposalId: generate a stable, descriptive id (e.g. "
                                     "\"rem-email-pledo-20260725\") so a retried turn never duplicates.\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("\n\nSaying you proposed or changed something WITHOUT the function call "
                                     "does nothing — the user is left waiting for a confirmation that never "
                                     "comes. If you intend an action, the call must be in that same reply."
                                     "\n\n")));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("Never call action functions for ordinary conversation. Never invent "
                                     "rules or permissions outside this mechanism.")));
    EXPECT_TRUE(text.contains(QStringLiteral("ALWAYS requires the user's confirmation")));
}

} // namespace
