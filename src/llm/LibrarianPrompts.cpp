// The memory librarian's requests. The JSON shapes quoted at the end of each prompt are what the
// librarian's reader expects back: keep their field names and enumerated words in step with it.
#include "llm/Prompts.h"

namespace wobblefen::Prompts {

namespace {

const QString kCategoriesLine = QStringLiteral(
    "   Categories: preferences (how the user likes to be coached — highest value), currentContext (life "
    "circumstances, workload, routines), goals, aspirations, history, journeys (topic-scoped running "
    "threads), "
    "misc.\n");
const QString kKindsLine =
    QStringLiteral("   Kinds: fact, preference, goal, event, pattern, inference, correction, strategy.\n");
const QString kCausalitySentence = QStringLiteral(
    "Record what occurred WITHOUT inventing causality: put interpretation in \"inference\" and doubt "
    "in \"uncertainty\", never blend them into facts.");

QString pathList(const QStringList& referencePaths) {
    return referencePaths.isEmpty() ? QStringLiteral("(none yet)")
                                    : referencePaths.join(QStringLiteral(", "));
}

QString orEmptyMarker(const QString& existingMemory) {
    return existingMemory.isEmpty() ? QStringLiteral("(empty)") : existingMemory;
}

} // namespace

QString extraction(const QString& window, const QString& situation, const QString& existingMemory,
                   bool belowSoftThreshold, const QStringList& referencePaths,
                   const QSet<AssistantRole>& roles) {
    QString p =
        QStringLiteral("You are the private memory librarian behind the user's wobbler. Extract useful "
                       "memory from a personal-companion conversation. Return JSON only.\n\n");
    if (belowSoftThreshold) {
        p += QStringLiteral(
            "Memory is well under its size budget, so be GENEROUS:\n"
            "- Prefer storing a concise note over rejecting it, even when its future importance is "
            "uncertain.\n"
            "- Keep small personal facts, preferences, reactions, corrections, plans, moods, and dated life "
            "context.\n"
            "- Identity-adjacent details and one-off remarks are worth a note.\n"
            "- Do NOT compress or skip merely to keep memory short — that is not a goal.");
    } else {
        p += QStringLiteral(
            "Memory is approaching its size budget, so be a little more selective: still capture "
            "clear preferences, corrections, goals, events, and personal facts, but skip pure "
            "filler.");
    }
    p += QStringLiteral("\n\nYou may produce THREE kinds of output:\n\n"
                        "1. notes — durable personal memory, one short sentence each.\n") +
         kCategoriesLine + kKindsLine +
         QStringLiteral(
             "   Sources: explicitUser (the user stated it), systemObserved (grounded in observed activity), "
             "librarianSynthesis (your synthesis).\n"
             "   Assistant speculation never becomes fact: use kind=inference with confidence below 0.7.\n"
             "   Save user corrections as kind=correction with direct wording.\n"
             "   File callback material — quotable user phrasings, running jokes, proud moments, professor "
             "and "
             "class lore (the professor who called 60 pages \"light reading\") — under category=journeys so "
             "they "
             "stay in resident memory and can surface as natural callbacks.\n"
             "   Don't duplicate existing notes; re-observing something already remembered needs no new "
             "entry.\n"
             "\n"
             "2. observations — dated records of potentially meaningful events, states, reactions, "
             "decisions, or "
             "combinations of circumstances. Be generous: moods, fatigue, sleep, food, movement, social "
             "context, "
             "small academic or project developments, and \"remember this\" statements. ") +
         kCausalitySentence +
         QStringLiteral(
             " Skip raw app telemetry trivia. Tag class-related observations with the course code "
             "(lowercase, e.g. \"psyc-2010\") so a class's history can be pulled up by tag.\n"
             "\n"
             "3. referenceItems — concrete structured information (professors, courses, assignments, "
             "deadlines, schedules, project architecture, technical decisions, important dates, study "
             "resources). Use an EXISTING path from this list: ");
    p += pathList(referencePaths);
    p += QStringLiteral(". If none fits, use \"misc\" or propose a new section via proposedSections.\n");
    if (roles.contains(AssistantRole::tutor)) {
        p += QStringLiteral(
            "\nLearning journey (the tutor role is on): in addition to the above, file learning-journey "
            "observations as referenceItems under the learning.* paths — new learning goals under "
            "learning.goals, concepts the user now understands or milestones reached under "
            "learning.progress, "
            "and recurring sticking points or misconceptions under learning.struggles.");
    }
    p += QStringLiteral("\nHard rules:\n"
                        "- Never create or activate behavioral rules.\n"
                        "- Never store assistant speculation as fact.\n"
                        "- Never infer causality from co-occurrence.\n"
                        "- Never turn a temporary state into an identity trait.\n"
                        "- Do not save greetings, small talk, or \"no signal\" summaries as notes.\n"
                        "\n"
                        "Existing memory (avoid duplicates):\n");
    p += orEmptyMarker(existingMemory);
    p += QStringLiteral("\n\nCurrent situation:\n") + situation;
    p += QStringLiteral("\n\nConversation window:\n") + window;
    p += QStringLiteral("\n\nReturn ONLY JSON in this exact shape (omit keys with nothing to add):\n");
    p += QStringLiteral(
        R"({"notes":[{"text":"...","category":"preferences","kind":"preference","source":"explicitUser","confidence":0.9,"isTemporary":false,"expiresInHours":0}],)"
        "\n"
        R"( "observations":[{"summary":"...","observedFacts":["..."],"inference":"... or null","uncertainty":"... or null","source":"explicitUser","tags":["sleep","fatigue"]}],)"
        "\n"
        R"( "referenceItems":[{"path":"academics.professors","title":"...","summary":"...","details":{"course":"PSYC 2010","rating":4.6}}],)"
        "\n"
        R"( "proposedSections":[{"path":"custom.topic","title":"...","summary":"..."}]})"
        "\n"
        R"(If truly nothing new: {"notes":[]})");
    return p;
}

QString meetingNotesExtraction(const QString& notes, const QString& meetingLabel,
                               const QString& existingMemory, bool belowSoftThreshold,
                               const QStringList& referencePaths) {
    QString p =
        QStringLiteral("You are the private memory librarian behind the user's wobbler. Extract useful "
                       "memory about the user from the final notes of a recorded meeting (") +
        meetingLabel + QStringLiteral("). Return JSON only.\n\n");
    if (belowSoftThreshold) {
        p += QStringLiteral(
            "Memory is well under its size budget, so be GENEROUS:\n"
            "- Prefer storing a concise note over rejecting it, even when its future importance is "
            "uncertain.\n"
            "- Keep small personal facts, preferences, reactions, decisions, plans, and dated context that "
            "surfaced in the meeting.");
    } else {
        p += QStringLiteral(
            "Memory is approaching its size budget, so be a little more selective: still capture "
            "clear preferences, decisions, goals, events, and personal facts, but skip pure "
            "filler.");
    }
    p += QStringLiteral("\n\nYou may produce THREE kinds of output:\n\n"
                        "1. notes — durable personal memory, one short sentence each. Only things worth "
                        "remembering about the USER beyond this meeting.\n") +
         kCategoriesLine + kKindsLine +
         QStringLiteral(
             "   Save decisions and commitments the user made as kind=event or kind=goal with direct "
             "wording.\n"
             "   Don't duplicate existing notes.\n"
             "   Do not store meeting trivia (who attended, small talk) or anything not about the user.\n"
             "\n"
             "2. observations — dated records of meaningful events, decisions, or states from the meeting "
             "(with "
             "tags). ") +
         kCausalitySentence +
         QStringLiteral(
             "\n"
             "\n"
             "3. referenceItems — concrete structured information stated in the meeting (exam dates and "
             "coverage, assignment briefs, deadlines, course policies, professors, schedules, project "
             "architecture, technical decisions, study resources). This is the highest-value output "
             "when a meeting or lecture announces specifics: file them here rather than only as a note. "
             "Use an EXISTING path from this list: ");
    p += pathList(referencePaths);
    p += QStringLiteral(
        ". If none fits, use \"misc\" or propose a new section via proposedSections. Put dates, "
        "codes, and other structured values in \"details\".\n"
        "\n"
        "Hard rules:\n"
        "- Never create or activate behavioral rules.\n"
        "- Never store speculation as fact; use kind=inference with confidence below 0.7.\n"
        "- Never infer causality from co-occurrence.\n"
        "- Never turn a temporary state into an identity trait.\n"
        "\n"
        "Existing memory (avoid duplicates):\n");
    p += orEmptyMarker(existingMemory);
    p += QStringLiteral("\n\nMeeting notes:\n") + notes;
    p += QStringLiteral("\n\nReturn ONLY JSON in this exact shape (omit keys with nothing to add):\n");
    p += QStringLiteral(
        R"({"notes":[{"text":"...","category":"currentContext","kind":"event","confidence":0.9,"isTemporary":false,"expiresInHours":0}],)"
        "\n"
        R"( "observations":[{"summary":"...","observedFacts":["..."],"inference":"... or null","uncertainty":"... or null","tags":["meeting"]}],)"
        "\n"
        R"( "referenceItems":[{"path":"academics.exams","title":"...","summary":"...","details":{"course":"PSYC 2010","date":"2026-03-06"}}],)"
        "\n"
        R"( "proposedSections":[{"path":"custom.topic","title":"...","summary":"..."}]})"
        "\n"
        R"(If truly nothing new: {"notes":[]})");
    return p;
}

QString dailyCloseout(const QString& dayKey, const QString& window, const QString& observations,
                      const QString& activitySummary, const QStringList& openIntent) {
    QString p =
        QStringLiteral("You are the private memory librarian behind the user's wobbler, closing out one "
                       "daily session (") +
        dayKey;
    p += QStringLiteral(
        "). Return JSON only.\n\n"
        "Produce:\n"
        "- dailySummary: 2-4 sentences on what happened today that matters for future coaching — what the "
        "user "
        "did, decided, felt, and planned. Warm, factual, no moralizing.\n"
        "- chronologicalHighlights: up to 8 timestamped one-line highlights in chronological order. Preserve "
        "corrections, decisions, and meaningful state changes.\n"
        "- unfinishedIntent: only open loops with a real future horizon — incomplete assignments, upcoming "
        "deadlines, pending decisions, things planned for a later day, waiting-on-someone states. Kinds: "
        "goal, "
        "task, decision, waitingState, project, proposal, other. Skip trivial same-day errands; stable "
        "preferences or facts are not intent. Include still-open items listed below unless they were "
        "resolved "
        "today.\n"
        "\n"
        "Do not invent causality. Do not promote one unusual day into a stable behavior.\n"
        "\n"
        "Already-open unfinished intent: ");
    p += openIntent.isEmpty() ? QStringLiteral("(none tracked)") : openIntent.join(QStringLiteral("; "));
    p += QStringLiteral("\n\nToday's observations:\n") +
         (observations.isEmpty() ? QStringLiteral("(none)") : observations);
    p += QStringLiteral("\n\nToday's activity summary:\n") +
         (activitySummary.isEmpty() ? QStringLiteral("(unavailable)") : activitySummary);
    p += QStringLiteral("\n\nToday's conversation:\n") +
         (window.isEmpty() ? QStringLiteral("(none)") : window);
    p += QStringLiteral(
        "\n\nReturn ONLY JSON:\n"
        R"({"dailySummary":"...","chronologicalHighlights":["..."],"unfinishedIntent":[{"text":"...","kind":"task"}]})");
    return p;
}

QString weeklyRollup(const QString& dailies) {
    return QStringLiteral("You are the private memory librarian behind the user's wobbler, summarizing one "
                          "week of daily "
                          "summaries. Return JSON only.\n\n"
                          "Produce:\n"
                          "- summary: a chronological week summary (3-6 sentences) preserving meaningful "
                          "changes across the "
                          "week — what shifted, what stayed stable, what was decided.\n"
                          "- chronologicalHighlights: up to 10 dated one-liners in chronological order.\n"
                          "- unresolvedIntent: anything still open at week's end.\n\n"
                          "Daily summaries (chronological):\n") +
           dailies +
           QStringLiteral(
               "\n\nReturn ONLY JSON:\n"
               R"({"summary":"...","chronologicalHighlights":["..."],"unresolvedIntent":["..."]})");
}

QString cleanup(const QString& currentStore) {
    return QStringLiteral(
               "You are the private memory hygiene librarian behind the user's wobbler.\n\n"
               "Clean and organize the user's memory notes. This runs because of genuine token pressure — "
               "not "
               "because the memory looks long. Optimize for usefulness per token, NOT minimum token count. A "
               "several-thousand-token memory is healthy; do not shrink for its own sake.\n"
               "\n"
               "Goals:\n"
               "- Keep preferences prominent and actionable for the coach.\n"
               "- Merge duplicates and near-duplicates, without flattening distinct events into one.\n"
               "- Compact repeated behavioral evidence into pattern entries.\n"
               "- Preserve explicit user statements and corrections verbatim where possible.\n"
               "- Preserve uncommon but personally meaningful details.\n"
               "- Preserve dated observations, provenance, useful causal relationships, successful "
               "strategies, "
               "active goals, unresolved intent, and meaningful exceptions.\n"
               "- Retain uncertainty; never promote an inference to a fact.\n"
               "- Never weaken an explicit user statement into a vague inference.\n"
               "- Never extend expired temporary state; drop expired temporary notes.\n"
               "- Patterns may be descriptive only. Never create prescriptive behavioral rules.\n"
               "\n"
               "Patterns: when multiple independent notes support a recurring behavior, synthesize one "
               "compact "
               "pattern entry with \"evidenceNoteTexts\" listing the exact texts of the supporting notes. A "
               "pattern needs at least two distinct supporting notes observed on different days."
               "\n\nCurrent memory store JSON:\n") +
           currentStore +
           QStringLiteral(
               "\n\nReturn ONLY JSON in this exact shape:\n"
               R"({"notes":[{"text":"...","category":"preferences","kind":"preference","source":"explicitUser","confidence":0.9,"isTemporary":false,"expiresInHours":0}],)"
               "\n"
               R"( "patterns":[{"text":"...","confidence":0.8,"evidenceNoteTexts":["...","..."]}]})");
}

} // namespace wobblefen::Prompts
