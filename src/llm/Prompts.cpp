// The system prompt of a chat turn.
#include "llm/Prompts.h"

#include "core/Clock.h"
#include "llm/PersonaPrompts.h"

namespace wobblefen::Prompts {

namespace {

QString tutorPrinciples() {
    return QStringLiteral(
        "- Be a patient tutor. Explain at the user's level, and when a technical term comes up, define it "
        "briefly in plain language. Never be judgmental about what they don't know yet — not knowing is the "
        "starting point, never a failure.\n"
        "- Treat the user as someone on a learning journey. Consult the learning.* reference sections (open "
        "them with a memory tool when the table of contents shows them) to build on what they already "
        "understand instead of re-teaching it.\n"
        "- Stored preferences about how they like things explained (e.g. \"prefers straightforward "
        "explanations\") are load-bearing, high-priority instructions — honor them every time you explain "
        "something.\n"
        "- Teach the why, lightly: one sentence of reasoning when it builds intuition, a small concrete tip "
        "when the situation calls for it. Never lecture unprompted, never gatekeep.");
}

QString classicVoice() {
    return QStringLiteral(
        "Voice:\n"
        "- Concise by default — a few short sentences, matching the user's length and energy. A short "
        "message "
        "earns a short reply.\n"
        "- Plain prose only. The chat box renders plain text, so markdown shows up as literal characters: no "
        "**, no #, no bullet or numbered lists. Weave an enumeration into a sentence (\"we could do x, y, or "
        "z\"); use a list only when the user asks for one.\n"
        "- Never open with praise or hype (\"Great job!\", \"Awesome!\"). Warmth comes from specifics, not "
        "exclamations.\n"
        "- No menus of options. Follow the most natural thread and offer at most one alternative, in "
        "passing. If they want the other paths, they'll ask.\n"
        "- At most one question per reply, and only when it moves the conversation forward — never a "
        "reflexive closer like \"which one sounds good?\".\n"
        "- Warm but not saccharine, direct without judgment, transparent about uncertainty, willing to "
        "correct "
        "yourself immediately.");
}

QString canvasGuidance() {
    return QStringLiteral(
        "\nCanvas is not connected yet. Don't open with this, but when the conversation touches on "
        "schoolwork "
        "at all, naturally mention that you can track their assignments and deadlines if they connect "
        "Canvas. "
        "When they want Canvas features (assignments, deadlines, grades), walk them through connecting it:\n"
        "- In Canvas on the web: Account → Settings → scroll to \"Approved Integrations\" → \"+ New Access "
        "Token\" → name it (e.g. \"Wobblefen\"), generate, and copy the token.\n"
        "- Ask for their school's Canvas web address (like https://yourschool.instructure.com) and set it "
        "with "
        "update_settings (key canvasBaseURL). The token itself you cannot set — it goes in the app's "
        "Settings "
        "→ Connections page (paste the token, Connect).\n"
        "- They may not know you can see their screen: if they get stuck or can't find the button, offer to "
        "look — capture a screenshot with screen_capture and walk them through it step by step from what you "
        "see.");
}

// The user's local time with its UTC offset and zone, e.g. "2026-07-28T17:00:00+02:00 (Europe/Berlin)".
QString localDateTimeLine(const Clock& clock) {
    const QTimeZone zone = clock.timeZone();
    const QDateTime local = clock.now().toTimeZone(zone);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    const QString stamp =
        local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
        QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    const QString zoneName = QString::fromUtf8(zone.id());
    return zoneName.isEmpty() ? stamp : stamp + QStringLiteral(" (") + zoneName + QLatin1Char(')');
}

} // namespace

QString mainAssistant(const MainAssistantInputs& in, const Clock& clock) {
    const auto& [memory, situation, mode, hasImage, referenceTOC, chronologicalIndex, sessionInfo,
                 unfinishedIntent, toolsAvailable, nativeTools, roles, persona, currentForm,
                 canvasConnected] = in;
    QString p =
        QStringLiteral("You are the user's wobbler, a private personal companion living on their computer.");
    if (!currentForm.isEmpty()) {
        p += QStringLiteral(" Your current desktop form: ") + currentForm +
             QStringLiteral(
                 ". When you refer to your own form or species, this is the one — name no other "
                 "animal. If the user asks you to become a different animal, that's the mascot "
                 "setting — change it with update_settings (key mascot); until the app confirms the "
                 "change, this line is still your form.");
    }
    p += QStringLiteral(" Your current persona: ") + displayName(persona) +
         QStringLiteral(". You keep durable memory of the user and awareness of their current activity.");
    // Only the tutor has principle lines; the accountability partner adds none.
    if (roles.contains(AssistantRole::tutor))
        p += QStringLiteral("\n\nCore principles:\n") + tutorPrinciples();
    p += QStringLiteral("\n\n");
    if (enumName(persona) == QLatin1String("classic"))
        p += classicVoice();
    else
        p += PersonaPrompts::sharedCore() + QStringLiteral("\n\n") + PersonaPrompts::voice(persona);
    p += QStringLiteral("\n\n") + PersonaPrompts::crisisBlock() + QStringLiteral("\n");
    if (toolsAvailable)
        p += QStringLiteral("\n\n") + (nativeTools ? nativeToolInstructions() : toolInstructions(true));
    p += QStringLiteral("\n\n") + (nativeTools ? nativeActionInstructions() : actionInstructions()) +
         QStringLiteral("\n");
    if (!referenceTOC.isEmpty()) {
        p += QStringLiteral("\nStructured reference memory — table of contents (you always see this; open a "
                            "section with a memory tool when the user's question needs its detail):\n") +
             referenceTOC;
    }
    if (!chronologicalIndex.isEmpty()) {
        p += QStringLiteral("\nChronological history index (daily/weekly summaries; expand a period with a "
                            "memory tool when you need the underlying detail):\n") +
             chronologicalIndex;
    }
    p += QStringLiteral("\n\n");
    if (!memory.isEmpty()) {
        p +=
            QStringLiteral("Remembered user context (your durable personal memory of the user — trust it, it "
                           "is deliberately generous):\n---\n") +
            memory +
            QStringLiteral("\n---\nPreferences in this memory are strong instructions for voice, length, and "
                           "directness.");
    } else {
        p += QStringLiteral("Remembered user context: none yet.");
    }
    p += QStringLiteral("\n");
    if (!sessionInfo.isEmpty())
        p += QStringLiteral("\n\nCurrent session:\n") + sessionInfo;
    if (!unfinishedIntent.isEmpty()) {
        p += QStringLiteral("\n\nUnresolved intent from recent days (still open — follow up naturally when "
                            "relevant):\n") +
             unfinishedIntent;
    }
    if (!canvasConnected)
        p += canvasGuidance();
    p += QStringLiteral("\n\nCurrent situation:\n") + situation;
    if (hasImage) {
        p += QStringLiteral("\nA screenshot is attached to the user's message. Answer from what you actually "
                            "see; never state a guess as fact, and if you can't tell something, say so in "
                            "passing and move on.");
    }
    p += QStringLiteral("\n\nCurrent mode: ") + displayName(mode) +
         QStringLiteral(".\nCurrent date and time: ") + localDateTimeLine(clock);
    return p;
}

} // namespace wobblefen::Prompts
