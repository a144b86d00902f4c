#include "llm/PersonaPrompts.h"
#include "llm/Prompts.h"
#include "records/AccountabilityRule.h"

#include "support/FakeClock.h"

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

AccountabilityRule ruleNamed(const QString& name, InterventionStyle style) {
    AccountabilityRule rule;
    rule.name = name;
    rule.responseStyle = style;
    return rule;
}

TEST(CheckInPrompt, PlayfulClassicWithoutPriorOutcome) {
    const QString prompt =
        Prompts::intervention(ruleNamed(QStringLiteral("Social media"), InterventionStyle::playful), 25,
                              QStringLiteral("Firefox"), CoachMode::focus, QString(), QString(), std::nullopt,
                              {AssistantRole::tutor}, CompanionPersona::classic);
    EXPECT_EQ(
        s(prompt),
        "Compose ONE brief accountability check-in (1-3 sentences, light and playful) for this situation:\n\n"
        "The rule \"Social media\" fired: the user has had Firefox active for about 25 minutes. Current "
        "mode: "
        "Focus. \n\n"
        "Ask before judging — this may be intentional downtime, exercise, or study. Do not lecture. Do not "
        "repeat yourself. Offer an easy way out (\"if this is intentional, tell me and I'll back off\")."
        "\n\nRelevant memory:\n(none)"
        "\n\nRecent conversation:\n(none)"
        "\n\nReply with only the check-in text.");
}

TEST(CheckInPrompt, StylesPriorOutcomeAndVoiceNote) {
    struct Case {
        InterventionStyle style;
        const char* phrase;
    };
    const Case cases[] = {{InterventionStyle::gentle, "(1-3 sentences, gentle and curious)"},
                          {InterventionStyle::direct, "(1-3 sentences, direct and brief)"},
                          {InterventionStyle::playful, "(1-3 sentences, light and playful)"}};
    for (const Case& c : cases) {
        const QString prompt = Prompts::intervention(
            ruleNamed(QStringLiteral("Games"), c.style), 40, QStringLiteral("Steam"), CoachMode::studying,
            QStringLiteral("Prefers blunt nudges."), QStringLiteral("user: back in a sec"),
            QStringLiteral("dismissed"), {}, CompanionPersona::deadpanRoommate);
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(c.phrase))) << c.phrase;
        EXPECT_TRUE(prompt.contains(QStringLiteral("Current mode: Studying. The last similar check-in was "
                                                   "dismissed by the user — adjust accordingly.\n\n"
                                                   "Ask before judging")));
        EXPECT_TRUE(
            prompt.contains(QStringLiteral("I'll back off\").") +
                            PersonaPrompts::interventionVoiceNote(CompanionPersona::deadpanRoommate) +
                            QStringLiteral("\n\nRelevant memory:\nPrefers blunt nudges.\n\nRecent "
                                           "conversation:\nuser: back in a sec\n\nReply with only the "
                                           "check-in text.")));
    }
}

TEST(DeadlinePrompt, WordsTheDueTimeInTheUsersZone) {
    const QString prompt = Prompts::deadlineIntervention(
        QStringLiteral("Essay 2"), QStringLiteral("PSYC 2010"), at("2026-07-28T13:00:00Z"), 5,
        CoachMode::openEnded, QString(), QStringLiteral("user: hi"), CompanionPersona::classic,
        QTimeZone("Europe/Berlin"));
    EXPECT_TRUE(prompt.startsWith(
        QStringLiteral("Compose ONE brief reminder (1-3 sentences, gentle and curious) for this "
                       "situation:\n\nA Canvas deadline is "
                       "close: \"Essay 2\" for PSYC 2010 is due Jul 28, 2026, 3:00 PM (about 5 hours left) "
                       "and nothing is submitted "
                       "yet. Current mode: Open-ended.\nThis is a heads-up, not a scolding")))
        << s(prompt);
    EXPECT_TRUE(prompt.endsWith(QStringLiteral(
        "offer an easy way out (\"if you've got this handled, tell me and I'll back off\"). Do not lecture."
        "\n\nRelevant memory:\n(none)\n\nRecent conversation:\nuser: hi\n\nReply with only the reminder "
        "text.")))
        << s(prompt);

    const QString tokyo = Prompts::deadlineIntervention(
        QStringLiteral("Essay 2"), QStringLiteral("PSYC 2010"), at("2026-07-28T16:30:00Z"), 5,
        CoachMode::focus, QString(), QString(), CompanionPersona::judgmentalAnimal, QTimeZone("Asia/Tokyo"));
    EXPECT_TRUE(tokyo.contains(QStringLiteral("is due Jul 29, 2026, 1:30"))) << s(tokyo);
    EXPECT_TRUE(tokyo.contains(QStringLiteral("Do not lecture.") +
                               PersonaPrompts::interventionVoiceNote(CompanionPersona::judgmentalAnimal) +
                               QStringLiteral("\n\nRelevant memory:\n(none)")));
}

TEST(DailyBriefingPrompt, ClearDayWithWeekAheadTeaser) {
    const QString prompt = Prompts::dailyBriefing(QString(), QString(), QString(), 3, QString(), QString(),
                                                  CompanionPersona::classic);
    EXPECT_EQ(
        s(prompt),
        "Compose the user's daily briefing: a short opener (1-4 sentences) in your own voice. It is the "
        "first "
        "thing you say to the user today — they just opened chat.\n\n"
        "Nothing is due and the schedule is clear: one warm clear-day line, no invented items, no filler. "
        "End "
        "with one short teaser line in your own words: 3 more due this week — ask if you want the rundown."
        "\n\nCanvas deadlines due in the next 48 hours:\n(none)"
        "\n\nToday's remaining calendar events:\n(none)"
        "\n\nReminders due in the next 24 hours:\n(none)"
        "\n\nRelevant memory:\n(none)"
        "\n\nRecent conversation:\n(none)"
        "\n\nReply with only the briefing text.");
}

TEST(DailyBriefingPrompt, BusyDayWithoutTeaser) {
    for (const int weekAhead : {0, -2}) {
        const QString prompt = Prompts::dailyBriefing(
            QString(), QString(), QStringLiteral("- Call mom (5 PM)"), weekAhead,
            QStringLiteral("Likes mornings."), QString(), CompanionPersona::devotedPet);
        EXPECT_TRUE(prompt.contains(
            QStringLiteral(
                "Lead with what's due today or tonight, then today's remaining events and any due reminders. "
                "Plain and compact — an opener, not a lecture.") +
            PersonaPrompts::interventionVoiceNote(CompanionPersona::devotedPet) +
            QStringLiteral("\n\nCanvas deadlines due in the next 48 hours:\n(none)")))
            << s(prompt);
        EXPECT_FALSE(prompt.contains(QStringLiteral("teaser")));
        EXPECT_TRUE(
            prompt.contains(QStringLiteral("\n\nReminders due in the next 24 hours:\n- Call mom (5 PM)\n\n"
                                           "Relevant memory:\nLikes mornings.\n\n")));
    }
    // A list of only spaces counts as not empty.
    const QString spaces = Prompts::dailyBriefing(QStringLiteral(" "), QString(), QString(), 0, QString(),
                                                  QString(), CompanionPersona::classic);
    EXPECT_TRUE(spaces.contains(QStringLiteral("Lead with what's due")));
    EXPECT_TRUE(spaces.contains(QStringLiteral("48 hours:\n \n\n")));
}

} // namespace
