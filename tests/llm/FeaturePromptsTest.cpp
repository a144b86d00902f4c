#include "llm/Prompts.h"
#include "records/MemeEmotionTexts.h"

#include "core/JSONValue.h"

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(MemeEmotion, CasesNamesAndTexts) {
    const QList<MemeEmotion> all = allEnumValues<MemeEmotion>();
    ASSERT_EQ(all.size(), 11);
    QStringList names;
    for (const MemeEmotion emotion : all) {
        names << enumName(emotion);
        // The display name is the raw value capitalised.
        EXPECT_EQ(s(displayName(emotion)), s(enumName(emotion).left(1).toUpper() + enumName(emotion).mid(1)));
        EXPECT_FALSE(classifierDescription(emotion).isEmpty());
    }
    EXPECT_EQ(
        s(names.join(QLatin1Char(' '))),
        "amused celebrating frustrated confused skeptical offended shocked sympathetic sad smug devoted");
    EXPECT_EQ(s(classifierDescription(MemeEmotion::confused)),
              "puzzlement, \"wait what\", things not adding up");
    EXPECT_EQ(s(classifierDescription(MemeEmotion::devoted)),
              "steadfast loyalty and determination — oaths, guard duty, standing watch, protective resolve");

    EXPECT_EQ(enumFromName<MemeEmotion>(QStringLiteral("smug")), MemeEmotion::smug);
    for (const char* text : {"Amused", " amused", "none", ""})
        EXPECT_FALSE(enumFromName<MemeEmotion>(QString::fromLatin1(text))) << text;
}

TEST(MemeReactionPrompt, PersonaLineEmotionListAndContract) {
    const QString prompt = Prompts::memeReaction(QStringLiteral("i fixed the bug!!"),
                                                 QStringLiteral("VICTORY"), CompanionPersona::classic);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are the reaction instinct of a small desktop pet "
                                                 "companion. After each chat exchange you decide whether "
                                                 "the pet should briefly turn into a reaction meme, and "
                                                 "which emotion that meme should express. You are not "
                                                 "the pet's conversational voice — you only judge the "
                                                 "moment.\n\nThe pet's persona: Classic — a warm, plain "
                                                 "companion with no performance persona.\n\nPick exactly one "
                                                 "emotion:\n- amused: something genuinely funny, "
                                                 "witty, or absurd just happened\n- celebrating: ")));

    const qsizetype listStart = prompt.indexOf(QStringLiteral("Pick exactly one emotion:\n")) + 26;
    const qsizetype listEnd = prompt.indexOf(QStringLiteral("\n\nRules:\n"));
    const QStringList lines = prompt.mid(listStart, listEnd - listStart).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    const QList<MemeEmotion> all = allEnumValues<MemeEmotion>();
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(s(lines[i]), s(QStringLiteral("- ") + enumName(all[i]) + QStringLiteral(": ") +
                                 classifierDescription(all[i])));
    }
    EXPECT_EQ(s(lines.last()), "- none: no meme fits this moment.");

    const qsizetype rulesEnd = prompt.indexOf(QStringLiteral("\n\nThe user said:\n"));
    const QStringList rules = prompt.mid(listEnd + 9, rulesEnd - listEnd - 9).split(QLatin1Char('\n'));
    ASSERT_EQ(rules.size(), 7);
    for (const QString& rule : rules)
        EXPECT_TRUE(rule.startsWith(QStringLiteral("- "))) << s(rule);
    EXPECT_EQ(s(rules.last()),
              "- confidence is 0..1. Reserve 0.75 and above for moments that clearly beg for a "
              "reaction.");
    EXPECT_TRUE(rules[5].startsWith(
        QStringLiteral("- Always \"none\" when the moment is serious, sensitive, or heavy")));

    EXPECT_TRUE(prompt.contains(
        QStringLiteral("\n\nThe user said:\n\"\"\"i fixed the bug!!\"\"\"\n\nThe pet replied:\n"
                       "\"\"\"VICTORY\"\"\"\n\nReturn ONLY JSON in this exact shape: ")));
    const QString contract = prompt.section(QStringLiteral("exact shape: "), 1);
    const JSONValue reply = JSONValue::parse(contract.toUtf8());
    EXPECT_TRUE(reply[QStringLiteral("emotion")].isString());
    EXPECT_TRUE(reply[QStringLiteral("confidence")].isNumber());
    EXPECT_EQ(s(reply[QStringLiteral("reason")].toString()), "five words max");
    EXPECT_EQ(reply.toObject().size(), 3u);
}

TEST(MemeReactionPrompt, EmptyTextsKeepTheQuotesBackToBack) {
    const QString prompt = Prompts::memeReaction(QString(), QString(), CompanionPersona::deadpanRoommate);
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("The user said:\n\"\"\"\"\"\"\n\nThe pet replied:\n\"\"\"\"\"\"\n\n")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("The pet's persona: Deadpan Roommate — dry, understated, mildly "
                                       "unimpressed — deadpan is its default register.\n\n")));
}

TEST(NoteTakerPrompts, ChunkShapeAndMergeRules) {
    const QString chunk = Prompts::noteTakerChunk();
    EXPECT_TRUE(chunk.startsWith(
        QStringLiteral("You are a meticulous meeting note-taker. You are given the meeting's "
                       "audio and selected screen frames with timestamps.")));
    const QString heading = QStringLiteral("use an empty array for a category with nothing to note:\n");
    ASSERT_TRUE(chunk.contains(heading));
    const JSONValue shape = JSONValue::parse(chunk.section(heading, 1).toUtf8());
    QStringList keys;
    for (const auto& [key, value] : shape.toObject()) {
        keys << key;
        EXPECT_EQ(s(value.toArray().at(0)[QStringLiteral("timestamp")].toString()), "mm:ss");
    }
    EXPECT_EQ(s(keys.join(QLatin1Char(' '))), "actionItems decisions keyExplanations topics");
    EXPECT_FALSE(chunk.endsWith(QLatin1Char('\n')));

    const QString merge = Prompts::noteTakerMerge();
    EXPECT_TRUE(merge.contains(QStringLiteral("consecutive chunks overlap by 30 seconds")));
    EXPECT_TRUE(
        merge.contains(QStringLiteral("\n\nMerge them into ONE notes document:\n- Dedupe the overlap:")));
    EXPECT_TRUE(
        merge.endsWith(QStringLiteral("- Be concise; keep only what was actually said/shown.\n\nReply with "
                                      "only the notes document (markdown).")));
    EXPECT_EQ(s(Prompts::visionUserPrompt()), "Look at this screenshot of my screen and answer my question.");
}

} // namespace
