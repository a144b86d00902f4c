// Prompts of the features beside the chat turn: meeting notes, meme reactions and look-at-screen.
#include "llm/Prompts.h"

#include "records/MemeEmotionTexts.h"

namespace wobblefen::Prompts {

QString noteTakerChunk() {
    return QStringLiteral(
        "You are a meticulous meeting note-taker. You are given the meeting's audio and selected screen "
        "frames "
        "with timestamps. Produce structured notes: topics, decisions, action items, key explanations, each "
        "with chunk-relative mm:ss. Be concise; only note what is actually said/shown.\n"
        "\n"
        "Consider all four categories on every chunk: a decision is any choice the group settled on "
        "(including "
        "what they chose *not* to do), and an action item is any task assigned to someone or promised for a "
        "date. Return ONLY JSON in this exact shape, always including all four keys — use an empty array for "
        "a "
        "category with nothing to note:\n"
        R"({"topics":[{"timestamp":"mm:ss","text":"..."}],)"
        "\n"
        R"( "decisions":[{"timestamp":"mm:ss","text":"..."}],)"
        "\n"
        R"( "actionItems":[{"timestamp":"mm:ss","text":"..."}],)"
        "\n"
        R"( "keyExplanations":[{"timestamp":"mm:ss","text":"..."}]})");
}

QString noteTakerMerge() {
    // The overlap named here is the one the note-taker cuts its audio chunks with.
    return QStringLiteral(
        "You are a meticulous meeting note-taker finalizing notes. You are given the ordered per-chunk notes "
        "of "
        "one meeting; consecutive chunks overlap by 30 seconds, so events near a boundary may appear twice.\n"
        "\n"
        "Merge them into ONE notes document:\n"
        "- Dedupe the overlap: keep the better-phrased instance of each repeated item.\n"
        "- Group into short chapters (## headings) by topic, in chronological order.\n"
        "- Preserve the meeting-relative [mm:ss] anchor on every item you keep.\n"
        "- Where a chunk is marked unavailable, note the coverage gap in one line and move on.\n"
        "- Be concise; keep only what was actually said/shown.\n"
        "\n"
        "Reply with only the notes document (markdown).");
}

QString memeReaction(const QString& userText, const QString& assistantText, CompanionPersona persona) {
    QString p = QStringLiteral(
        "You are the reaction instinct of a small desktop pet companion. After each chat exchange you decide "
        "whether the pet should briefly turn into a reaction meme, and which emotion that meme should "
        "express. "
        "You are not the pet's conversational voice — you only judge the moment.\n\nThe pet's persona: ");
    p += displayName(persona) + QStringLiteral(" — ") + memeBaseline(persona);
    p += QStringLiteral(".\n\nPick exactly one emotion:\n");
    QStringList lines;
    for (const MemeEmotion emotion : allEnumValues<MemeEmotion>())
        lines << QStringLiteral("- ") + enumName(emotion) + QStringLiteral(": ") +
                     classifierDescription(emotion);
    p += lines.join(QLatin1Char('\n'));
    p += QStringLiteral(
        "\n- none: no meme fits this moment.\n\nRules:\n"
        "- React to the exchange as a whole. The meme is the pet's visible gut reaction to what just "
        "happened — "
        "to what the user said and how the reply landed.\n"
        "- Judge against the persona's baseline: wit, theater, or sarcasm that is simply the persona's "
        "default "
        "register does not by itself make the moment \"amused\" — pick the emotion the moment itself "
        "provoked.\n"
        "- A performed emotion still counts: if the pet acts sad (even when the user asked it to), the "
        "moment "
        "is \"sad\", not the persona's baseline register.\n"
        "- Lean toward reacting. The user enjoys a reaction on nearly every exchange, and anything with a "
        "detectable emotional register deserves its meme.\n"
        "- Use \"none\" only for flat, purely mechanical exchanges with no emotional register at all (a bare "
        "command, a plain acknowledgment).\n"
        "- Always \"none\" when the moment is serious, sensitive, or heavy: distress, health, grief, money "
        "trouble, conflict, or crisis. Never put a meme on someone's pain.\n"
        "- confidence is 0..1. Reserve 0.75 and above for moments that clearly beg for a reaction.");
    p += QStringLiteral("\n\nThe user said:\n\"\"\"") + userText +
         QStringLiteral("\"\"\"\n\nThe pet replied:\n\"\"\"") + assistantText + QStringLiteral("\"\"\"");
    p += QStringLiteral(
        "\n\nReturn ONLY JSON in this exact shape: {\"emotion\":\"...\",\"confidence\":0.0,\"reason\":\"five "
        "words max\"}");
    return p;
}

QString visionUserPrompt() {
    return QStringLiteral("Look at this screenshot of my screen and answer my question.");
}

} // namespace wobblefen::Prompts
