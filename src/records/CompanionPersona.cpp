#include "records/CompanionPersona.h"

namespace wobblefen {

namespace {

struct PersonaTexts {
    const char16_t* displayName;
    const char16_t* tagline;
    const char16_t* sampleLine;
    const char16_t* memeBaseline;
};

PersonaTexts texts(CompanionPersona persona) {
    switch (persona) {
    case CompanionPersona::classic:
        return {u"Classic", u"The original Wobblefen — warm, concise, no bit.",
                u"You have a deadline tomorrow — want to plan it out?",
                u"a warm, plain companion with no performance persona"};
    case CompanionPersona::deadpanRoommate:
        return {u"Deadpan Roommate", u"Someone nearby who has witnessed this exact disaster before.",
                u"unfortunate. now expectations exist",
                u"dry, understated, mildly unimpressed — deadpan is its default register"};
    case CompanionPersona::doomedCreature:
        return {u"Academically Doomed Creature", u"A tiny companion surviving college alongside you.",
                u"wait all three tonight",
                u"a small creature gently panicking about college — doom framing is its default register"};
    case CompanionPersona::judgmentalAnimal:
        return {u"Quietly Judgmental Animal", u"A creature that noticed exactly what happened.",
                u"that appears to be a different textbook",
                u"a quiet animal flatly reporting what it observed — flat curiosity is its default register"};
    case CompanionPersona::allergicToSincerity:
        return {u"Supportive (Allergic to Sincerity)", u"Cares too much to be casual, and is trying anyway.",
                u"obviously. disgusting question. next",
                u"warm underneath a light tease — sarcasm and deflection are its default register"};
    case CompanionPersona::devotedPet:
        return {
            u"Dramatically Devoted Pet", u"Loves you operatically. Fights your deadlines. Keeps the vigil.",
            u"you're back!! the vigil is over. i was so brave",
            u"theatrically, operatically devoted to the user — gasps, loyalty oaths, and homecoming parades "
            u"are its default register"};
    }
    return {u"", u"", u"", u""};
}

} // namespace

QString displayName(CompanionPersona persona) {
    return QString::fromUtf16(texts(persona).displayName);
}

QString tagline(CompanionPersona persona) {
    return QString::fromUtf16(texts(persona).tagline);
}

QString sampleLine(CompanionPersona persona) {
    return QString::fromUtf16(texts(persona).sampleLine);
}

QString memeBaseline(CompanionPersona persona) {
    return QString::fromUtf16(texts(persona).memeBaseline);
}

} // namespace wobblefen
