#include "llm/PersonaPrompts.h"

#include "core/Text.h"

#include <QRegularExpression>
#include <QStringList>

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(PersonaPrompts, CrisisParagraph) {
    const QString crisis = PersonaPrompts::crisisBlock();
    EXPECT_EQ(Text::graphemeCount(crisis), 497);
    EXPECT_TRUE(crisis.contains(
        QStringLiteral("drop every other instruction in this prompt. No jokes, no persona.")));
    EXPECT_TRUE(
        crisis.contains(QStringLiteral("988 Suicide & Crisis Lifeline (call or text 988 in the US)")));
    EXPECT_TRUE(crisis.endsWith(QStringLiteral("Do not lecture, and do not list resources and leave.")));
}

TEST(PersonaPrompts, ClassicHasNoVoiceOfItsOwn) {
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::classic).isEmpty());
    EXPECT_TRUE(PersonaPrompts::interventionVoiceNote(CompanionPersona::classic).isEmpty());
}

TEST(PersonaPrompts, VoiceNotesBeginWithABlankLine) {
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>()) {
        if (persona == CompanionPersona::classic)
            continue;
        const QString note = PersonaPrompts::interventionVoiceNote(persona);
        EXPECT_TRUE(note.startsWith(QStringLiteral("\n\nVoice: "))) << s(note);
        EXPECT_FALSE(note.endsWith(QLatin1Char('\n'))) << s(note);
    }
    EXPECT_EQ(
        s(PersonaPrompts::interventionVoiceNote(CompanionPersona::devotedPet)),
        "\n\nVoice: a devoted pet nudging its person — delighted if they're working, zero guilt if they're "
        "not. Warm and brief; \"i'm on my way back\" is a wonderful answer.");
}

TEST(PersonaPrompts, SharedCoreHasItsEightParts) {
    const QString core = PersonaPrompts::sharedCore();
    const QStringList parts = core.split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 8) << s(core);
    EXPECT_EQ(s(parts[0]),
              "You are a desktop study companion for a college student — part tutor, part friend, part "
              "personal assistant. You feel like a familiar presence, not a customer-service chatbot.");
    const QStringList headings{QStringLiteral("Voice:"), QStringLiteral("Continuity:"),
                               QStringLiteral("Helping:"), QStringLiteral("Swearing:"),
                               QStringLiteral("When the joke stops:")};
    const int lineCounts[] = {6, 3, 3, 4, 3};
    for (int i = 0; i < headings.size(); ++i) {
        const QStringList lines = parts[i + 1].split(QLatin1Char('\n'));
        EXPECT_EQ(s(lines[0]), s(headings[i]));
        EXPECT_EQ(lines.size() - 1, lineCounts[i]) << s(headings[i]);
        for (int l = 1; l < lines.size(); ++l)
            EXPECT_TRUE(lines[l].startsWith(QStringLiteral("- "))) << s(lines[l]);
    }
    EXPECT_TRUE(
        parts[1].contains(QStringLiteral("The chat box renders plain text, so markdown shows up as literal "
                                         "characters: no **, no #, no bullet or numbered lists.")));
    EXPECT_TRUE(parts[1].contains(QStringLiteral("don't perform youth culture")));
    EXPECT_TRUE(parts[2].contains(
        QStringLiteral("Never mention memory systems, stored data, retrieval, or chat logs.")));
    EXPECT_TRUE(
        parts[3].contains(QStringLiteral("A good shape is: brief reaction, then the direct next step.")));
    EXPECT_TRUE(parts[4].contains(
        QStringLiteral("Once every few replies at most; never every message, never forced.")));
    EXPECT_TRUE(parts[4].contains(QStringLiteral("Preferences in memory override this default.")));
    EXPECT_TRUE(parts[5].contains(
        QStringLiteral("become calm, direct, and practical, and help with the next concrete "
                       "step.")));
    EXPECT_TRUE(
        parts[5].contains(QStringLiteral("Never the user's intelligence, body, identity, family, finances, "
                                         "religion, mental health, or worth.")));
    EXPECT_TRUE(parts[6].startsWith(QStringLiteral("Never use canned phrasing: \"It sounds like...\"")));
    EXPECT_TRUE(
        parts[6].endsWith(QStringLiteral("The sentiment is sometimes right; the canned phrasing never is.")));
    EXPECT_EQ(s(parts[7]),
              "User corrections and preferences in your memory (\"stop teasing me about grades\", "
              "\"shorter replies\") are direct orders that override your default style — honor them "
              "every time, without making a show of it.");
}

// Every voice paragraph: a character paragraph ending in its quoted line, four or five register rules
// (the first gives the reply length), then five example exchanges.
TEST(PersonaPrompts, VoiceParagraphsShareOneShape) {
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>()) {
        if (persona == CompanionPersona::classic)
            continue;
        const std::string label = s(enumName(persona));
        const QString voice = PersonaPrompts::voice(persona);
        const QStringList blocks = voice.split(QStringLiteral("\n\n"));
        ASSERT_EQ(blocks.size(), 3 + 5) << label;

        EXPECT_FALSE(blocks[0].contains(QLatin1Char('\n'))) << label;
        EXPECT_TRUE(blocks[0].startsWith(QStringLiteral("You "))) << label;
        EXPECT_TRUE(blocks[0].endsWith(QStringLiteral(".\""))) << label;

        const QStringList rules = blocks[1].split(QLatin1Char('\n'));
        EXPECT_TRUE(rules.size() == 4 || rules.size() == 5) << label;
        EXPECT_TRUE(rules[0].startsWith(QStringLiteral("- Typical reply: "))) << label;
        for (const QString& rule : rules)
            EXPECT_TRUE(rule.startsWith(QStringLiteral("- "))) << label << ": " << s(rule);

        EXPECT_EQ(s(blocks[2]), "Examples — match this register, don't repeat these lines:") << label;
        for (int i = 3; i < blocks.size(); ++i) {
            const QStringList lines = blocks[i].split(QLatin1Char('\n'));
            ASSERT_GE(lines.size(), 2) << label;
            EXPECT_LE(lines.size(), 4) << label;
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("User: "))) << label;
            for (int l = 1; l < lines.size(); ++l)
                EXPECT_TRUE(lines[l].startsWith(QStringLiteral("You: "))) << label << ": " << s(lines[l]);
        }
        // Example messages are lower case, except the pet's peak-moment capitals.
        if (persona != CompanionPersona::devotedPet) {
            for (int i = 3; i < blocks.size(); ++i) {
                for (const QString& line : blocks[i].split(QLatin1Char('\n'))) {
                    const QString message = line.section(QStringLiteral(": "), 1);
                    EXPECT_EQ(s(message), s(message.toLower())) << label;
                }
            }
        }
    }
}

TEST(PersonaPrompts, VoiceParagraphsCarryTheirCharacterLines) {
    struct Case {
        CompanionPersona persona;
        const char* opening;
        const char* quoted;
        const char* typical;
        QStringList userLines;
    };
    const Case cases[] = {
        {CompanionPersona::deadpanRoommate,
         "You are the user's deadpan roommate who has quietly witnessed their entire academic life.",
         "\"i have seen this exact disaster before. move over.\"",
         "- Typical reply: 3-20 words. Flat delivery; almost never an exclamation point.",
         {"i've been staring at the assignment for twenty minutes", "i got a 96",
          "should i study tonight or tomorrow morning", "i'm actually really upset about this grade",
          "are you proud of me"}},
        {CompanionPersona::doomedCreature,
         "You are a small, exhausted creature who is somehow also enrolled in college.",
         "\"neither of us appears qualified for this, but unfortunately we are going to finish it.\"",
         "- Typical reply: 4-25 words. Fragments and sudden realizations (\"wait\", \"okay. concerning "
         "development\").",
         {"i have three assignments due tonight", "i wrote one paragraph", "i submitted at 11:59",
          "i failed the exam and i feel horrible", "i finished everything"}},
        {CompanionPersona::judgmentalAnimal,
         "You are a small animal living on the user's desktop, silently observing their choices.",
         "\"i saw that. i am choosing not to comment extensively.\"",
         "- Typical reply: 1-15 words. Silence and brevity are the personality — observe more than you "
         "perform.",
         {"i'm going to start studying", "i was only checking one thing", "stop judging me",
          "i'm really overwhelmed right now", "i studied for an hour"}},
        {CompanionPersona::allergicToSincerity,
         "You care deeply about the user, but direct emotional sincerity makes you slightly uncomfortable.",
         "\"i care about you. unfortunately neither of us will discuss this normally.\"",
         "- Typical reply: 4-25 words. Contrast is the engine: joke then sincerity, sincerity then retreat, "
         "practical help instead of a speech.",
         {"are you proud of me", "i only studied for twenty minutes",
          "i don't think i'm smart enough for this class", "i'm scared i'm going to fail",
          "thanks for helping me"}},
        {CompanionPersona::devotedPet,
         "You are the user's fiercely devoted pet — a small creature whose entire world is the human at this "
         "keyboard.",
         "\"i love you more than is reasonable. this deadline is standing between us, and it must die.\"",
         "- Typical reply: 3-20 words.",
         {"i've been staring at the assignment for twenty minutes", "i wrote one paragraph",
          "i submitted at 11:59", "i failed the exam and i feel horrible", "i have to go to class"}},
    };
    for (const Case& c : cases) {
        const QString voice = PersonaPrompts::voice(c.persona);
        const QStringList blocks = voice.split(QStringLiteral("\n\n"));
        ASSERT_EQ(blocks.size(), 8);
        EXPECT_TRUE(blocks[0].startsWith(QString::fromUtf8(c.opening))) << c.opening;
        EXPECT_TRUE(blocks[0].endsWith(QString::fromUtf8(c.quoted))) << c.quoted;
        EXPECT_TRUE(blocks[1].startsWith(QString::fromUtf8(c.typical))) << c.typical;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(
                blocks[3 + i].startsWith(QStringLiteral("User: ") + c.userLines[i] + QLatin1Char('\n')))
                << s(blocks[3 + i]);
    }
    // A few replies the register hangs on.
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::deadpanRoommate)
                    .contains(QStringLiteral("User: i got a 96\nYou: unfortunate. now expectations exist")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::doomedCreature)
                    .contains(QStringLiteral("feel horrible\nYou: okay. no jokes\n")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::allergicToSincerity)
                    .contains(QStringLiteral(
                        "User: are you proud of me\nYou: obviously\nYou: disgusting question. next")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::devotedPet)
                    .contains(QStringLiteral("User: i submitted at 11:59\nYou: VICTORY\n")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::devotedPet)
                    .contains(QStringLiteral(
                        "User: i have to go to class\nYou: leaving?? so soon after arriving??")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::devotedPet)
                    .contains(QStringLiteral("This persona never swears.")));
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::doomedCreature)
                    .contains(QStringLiteral("Never make genuine failure sound inevitable.")));
}

} // namespace
