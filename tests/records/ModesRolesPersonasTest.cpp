#include "records/AssistantRole.h"
#include "records/CoachMode.h"
#include "records/CompanionPersona.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

// Decodes `text` as the enum member of a one-key object, the way a record reader does.
template <typename E> std::optional<E> decodeMember(const QString& text) {
    QJsonObject object;
    object.insert(QStringLiteral("value"), text);
    try {
        return JsonReader(object, QStringLiteral("Test")).enumValue<E>(QStringLiteral("value"));
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

template <typename E> void expectStoredStrings(const QStringList& expected, const QStringList& near) {
    const QList<E> cases = allEnumValues<E>();
    ASSERT_EQ(cases.size(), expected.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(enumName(cases[i]), expected[i]);
        EXPECT_EQ(enumFromName<E>(expected[i]), cases[i]);
        EXPECT_EQ(decodeMember<E>(expected[i]), cases[i]);
    }
    for (const QString& text : near) {
        EXPECT_FALSE(enumFromName<E>(text)) << text.toStdString();
        EXPECT_FALSE(decodeMember<E>(text)) << text.toStdString();
    }
}

TEST(CoachMode, CasesPersistAsTheirNamesAndParseExactly) {
    expectStoredStrings<CoachMode>(
        {QStringLiteral("openEnded"), QStringLiteral("focus"), QStringLiteral("studying"),
         QStringLiteral("relaxing"), QStringLiteral("exercising"), QStringLiteral("doNotDisturb")},
        {QStringLiteral("OpenEnded"), QStringLiteral("open-ended"), QStringLiteral("Open-ended"),
         QStringLiteral("do-not-disturb"), QStringLiteral("FOCUS"), QStringLiteral(" focus"), QString()});
}

TEST(CoachMode, DisplayNamesDifferFromStoredStrings) {
    const QStringList names{QStringLiteral("Open-ended"), QStringLiteral("Focus"),
                            QStringLiteral("Studying"),   QStringLiteral("Relaxing"),
                            QStringLiteral("Exercising"), QStringLiteral("Do Not Disturb")};
    const QList<CoachMode> cases = allEnumValues<CoachMode>();
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(displayName(cases[i]), names[i]);
}

TEST(AssistantRole, CasesTextsAndToggles) {
    expectStoredStrings<AssistantRole>({QStringLiteral("accountabilityPartner"), QStringLiteral("tutor")},
                                       {QStringLiteral("Tutor"), QStringLiteral("accountability-partner")});
    EXPECT_EQ(displayName(AssistantRole::accountabilityPartner), QStringLiteral("Accountability partner"));
    EXPECT_EQ(tagline(AssistantRole::accountabilityPartner),
              QStringLiteral("Keeps you on track with your goals — gentle check-ins, not judgment."));
    EXPECT_EQ(displayName(AssistantRole::tutor), QStringLiteral("Tutor"));
    EXPECT_EQ(
        tagline(AssistantRole::tutor),
        QStringLiteral(
            "Explains whatever you're learning at your level, building on what you already understand."));
    // Only tutor is offered; the accountability partner stays a value the settings can hold.
    EXPECT_EQ(userSelectableRoles(), QList<AssistantRole>{AssistantRole::tutor});
    const QSet<AssistantRole> held{AssistantRole::accountabilityPartner, AssistantRole::tutor};
    EXPECT_EQ(held.size(), 2);
}

TEST(CompanionPersona, CasesAndCardTexts) {
    expectStoredStrings<CompanionPersona>(
        {QStringLiteral("classic"), QStringLiteral("deadpanRoommate"), QStringLiteral("doomedCreature"),
         QStringLiteral("judgmentalAnimal"), QStringLiteral("allergicToSincerity"),
         QStringLiteral("devotedPet")},
        {QStringLiteral("Classic"), QStringLiteral("deadpan_roommate"), QStringLiteral("devotedpet")});

    struct Texts {
        CompanionPersona persona;
        const char* displayName;
        const char* tagline;
        const char* sampleLine;
        const char* memeBaseline;
    };
    const Texts table[] = {
        {CompanionPersona::classic, "Classic", "The original Wobblefen — warm, concise, no bit.",
         "You have a deadline tomorrow — want to plan it out?",
         "a warm, plain companion with no performance persona"},
        {CompanionPersona::deadpanRoommate, "Deadpan Roommate",
         "Someone nearby who has witnessed this exact disaster before.",
         "unfortunate. now expectations exist",
         "dry, understated, mildly unimpressed — deadpan is its default register"},
        {CompanionPersona::doomedCreature, "Academically Doomed Creature",
         "A tiny companion surviving college alongside you.", "wait all three tonight",
         "a small creature gently panicking about college — doom framing is its default register"},
        {CompanionPersona::judgmentalAnimal, "Quietly Judgmental Animal",
         "A creature that noticed exactly what happened.", "that appears to be a different textbook",
         "a quiet animal flatly reporting what it observed — flat curiosity is its default register"},
        {CompanionPersona::allergicToSincerity, "Supportive (Allergic to Sincerity)",
         "Cares too much to be casual, and is trying anyway.", "obviously. disgusting question. next",
         "warm underneath a light tease — sarcasm and deflection are its default register"},
        {CompanionPersona::devotedPet, "Dramatically Devoted Pet",
         "Loves you operatically. Fights your deadlines. Keeps the vigil.",
         "you're back!! the vigil is over. i was so brave",
         "theatrically, operatically devoted to the user — gasps, loyalty oaths, and homecoming parades are "
         "its "
         "default register"},
    };
    for (const Texts& t : table) {
        const std::string label = enumName(t.persona).toStdString();
        EXPECT_EQ(displayName(t.persona), QString::fromUtf8(t.displayName)) << label;
        EXPECT_EQ(tagline(t.persona), QString::fromUtf8(t.tagline)) << label;
        EXPECT_EQ(sampleLine(t.persona), QString::fromUtf8(t.sampleLine)) << label;
        EXPECT_EQ(memeBaseline(t.persona), QString::fromUtf8(t.memeBaseline)) << label;
    }
}

} // namespace
