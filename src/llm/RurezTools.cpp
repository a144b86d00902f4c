#include "llm/RurezTools.h"

#include "core/Error.h"

namespace wobblefen::RurezTools {

namespace {

// Decodes one schema text. The catalogue's own texts all decode; should one ever not, the tool is
// still offered with the minimal object schema rather than dropped.
JSONValue::Object schema(const char* text) {
    try {
        const JSONValue value = JSONValue::parse(QByteArray(text));
        if (value.isObject())
            return value.toObject();
    } catch (const DecodeError&) {
    }
    return JSONValue::Object{{QStringLiteral("type"), JSONValue(QStringLiteral("object"))}};
}

LLMToolDefinition tool(const char* name, const QString& description, const char* parameters) {
    return LLMToolDefinition{QString::fromLatin1(name), description, schema(parameters)};
}

constexpr const char* kNoParameters = R"json({"type":"object","properties":{}})json";

} // namespace

QList<LLMToolDefinition> retrievalTools(bool includeScreenCapture, bool includeAccountabilityTools) {
    QList<LLMToolDefinition> tools{
        tool(
            "memory_read_section",
            QStringLiteral(
                "Read one reference section with all its items. Use a path from the table of contents."),
            R"json({"type":"object","properties":{"path":{"type":"string","description":"Section path, e.g. academics.professors"}},"required":["path"],"additionalProperties":false})json"),
        tool(
            "memory_search_reference",
            QStringLiteral("Lexical search over structured reference items (professors, courses, deadlines, "
                           "decisions...)."),
            R"json({"type":"object","properties":{"query":{"type":"string"},"paths":{"type":"array","items":{"type":"string"},"description":"Optional section paths to restrict the search to"}},"required":["query"],"additionalProperties":false})json"),
        tool(
            "memory_search_observations",
            QStringLiteral("Search the chronological observation archive (dated records of moods, events, "
                           "corrections, small developments). Dates are ISO-8601."),
            R"json({"type":"object","properties":{"query":{"type":"string"},"from":{"type":"string","description":"ISO-8601 lower bound"},"to":{"type":"string","description":"ISO-8601 upper bound"},"tags":{"type":"array","items":{"type":"string"}},"limit":{"type":"integer"}},"additionalProperties":false})json"),
        tool(
            "memory_find_notes",
            QStringLiteral(
                "Search the durable personal memory notes (the always-injected prose memory) and get "
                "their ids — needed to identify a specific note before proposing to forget it."),
            R"json({"type":"object","properties":{"query":{"type":"string","description":"Words to match against note text (all must appear)"},"category":{"type":"string","enum":["preferences","currentContext","goals","aspirations","history","misc","journeys"]}},"additionalProperties":false})json"),
        tool(
            "memory_add_observation",
            QStringLiteral(
                "Record a dated observation of something meaningful the user just told you (a mood, "
                "an event, a correction)."),
            R"json({"type":"object","properties":{"summary":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}},"required":["summary"],"additionalProperties":false})json"),
        tool(
            "describe_tool",
            QStringLiteral("Load one deferred tool's full schema so you can call it for the rest of this "
                           "request. Use a name from the deferred-tools list in the system prompt. After it "
                           "loads, call the tool itself in your next step."),
            R"json({"type":"object","properties":{"name":{"type":"string"}},"required":["name"],"additionalProperties":false})json"),
    };
    if (includeAccountabilityTools) {
        tools << tool("memory_get_active_context",
                      QStringLiteral("Live situational context: current app, mode, pending items."),
                      kNoParameters)
              << tool("interventions_recent",
                      QStringLiteral(
                          "Recent proactive messages — deadline reminders and daily briefings — and "
                          "how the user responded."),
                      kNoParameters);
    }
    if (includeScreenCapture) {
        tools << tool(
            "screen_capture",
            QStringLiteral(
                "Take ONE fresh screenshot of the user's current screen, whenever their message asks "
                "about or implies something to see — direct (\"what's on my screen?\") or indirect "
                "(\"can you see that?\"); capture it yourself, never ask for a screenshot. At most "
                "once per reply and only on a cue from the user's message, never on your own "
                "initiative. On a permission error, tell the user to allow screen capture for "
                "Wobblefen in their desktop's privacy settings and ask again."),
            R"json({"type":"object","properties":{"reason":{"type":"string"}},"additionalProperties":false})json");
    }
    return tools;
}

const QList<LLMToolDefinition>& deferredRetrievalTools() {
    static const QList<LLMToolDefinition> tools{
        tool("memory_get_table_of_contents",
             QStringLiteral("The full reference-memory table of contents: every section path with titles and "
                            "summaries."),
             kNoParameters),
        tool(
            "memory_list_period_summaries",
            QStringLiteral("Index of daily and weekly summaries. Dates are ISO-8601."),
            R"json({"type":"object","properties":{"from":{"type":"string"},"to":{"type":"string"}},"additionalProperties":false})json"),
        tool(
            "memory_expand_period",
            QStringLiteral("Expand a daily or weekly summary into its daily summaries and raw observations."),
            R"json({"type":"object","properties":{"id":{"type":"string","description":"The summary's [id:xxxxxxxx] from the chronological index or memory_list_period_summaries"}},"required":["id"],"additionalProperties":false})json"),
        tool("memory_get_daily_session",
             QStringLiteral("Metadata of the active daily session (id, day, start, turn count)."),
             kNoParameters),
        tool("memory_list_active_goals",
             QStringLiteral("The user's active goals and aspirations from durable memory."), kNoParameters),
        tool(
            "memory_propose_pattern",
            QStringLiteral(
                "Propose a descriptive behavioral pattern. Recorded only with evidence from at least "
                "two distinct days or an explicit user generalization."),
            R"json({"type":"object","properties":{"text":{"type":"string"},"evidenceNoteTexts":{"type":"array","items":{"type":"string"},"description":"Texts of existing notes that support the pattern"},"confidence":{"type":"number"}},"required":["text","evidenceNoteTexts"],"additionalProperties":false})json"),
        tool("apps_list_sources",
             QStringLiteral(
                 "List the app data sources: local root directories the user added in Settings (e.g. "
                 "a folder of notes or project files)."),
             kNoParameters),
        tool(
            "apps_list_files", QStringLiteral("One-level listing of a source directory, newest first."),
            R"json({"type":"object","properties":{"source":{"type":"string","description":"Source name from apps_list_sources"},"subpath":{"type":"string"}},"required":["source"],"additionalProperties":false})json"),
        tool(
            "apps_read_file",
            QStringLiteral("Tail of a text file in a source (default 200 lines, max 400). Read-only; "
                           "secret-shaped files are refused."),
            R"json({"type":"object","properties":{"source":{"type":"string"},"path":{"type":"string","description":"Path relative to the source root"},"tailLines":{"type":"integer"}},"required":["source","path"],"additionalProperties":false})json"),
    };
    return tools;
}

std::optional<LLMToolDefinition> deferredTool(const QString& name) {
    for (const LLMToolDefinition& tool : deferredRetrievalTools()) {
        if (tool.name == name)
            return tool;
    }
    return std::nullopt;
}

QList<LLMToolDefinition> actionTools() {
    return {
        tool(
            "set_temporary_mode",
            QStringLiteral("Switch the user's mode for a while. Always temporary, never permanent."),
            R"json({"type":"object","properties":{"mode":{"type":"string","enum":["openEnded","focus","studying","relaxing","exercising","doNotDisturb"]},"minutes":{"type":"integer","description":"Duration in minutes (default 60)"}},"required":["mode"],"additionalProperties":false})json"),
        tool(
            "propose_calendar_event",
            QStringLiteral("Propose adding an event to the user's calendar. Dates are ISO-8601."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. event-dentist-20260728"},"title":{"type":"string"},"start":{"type":"string","description":"ISO-8601 start time"},"end":{"type":"string","description":"ISO-8601 end time (optional)"
}
, "notes" : {"type" : "string"}, "calendarName" : {
    "type" : "string"
}
}
, "required" : [ "proposalId", "title", "start" ], "additionalProperties" : false
})json"),
        tool(
            "propose_reminder", QStringLiteral("Propose adding a reminder."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. rem-email-pledo-20260725"},"title":{"type":"string"},"due":{"type":"string","description":"ISO-8601 due time (optional)"
}
, "notes" : {
    "type" : "string"
}
}
, "required" : [ "proposalId", "title" ], "additionalProperties" : false
})json"),
        tool(
            "update_settings",
            QStringLiteral(
                "Change one app setting (allowlisted keys only). The value is JSON-encoded: a plain "
                "word for strings (focus), true/false for toggles, a number for intervals, a JSON "
                "array for lists ([\"tutor\"], [\"org.mozilla.firefox\"]), or an array of "
                "{\"name\",\"path\"} objects for vovDataSources. For persona or mascot changes, prefer "
                "set_persona / set_mascot."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. settings-mode-focus"},"key":{"type":"string","enum":["mode","roles","companionPersona","mascot","mascotColorScheme","pausedIndefinitely","excludedBundleIDs","maxActivitySessions","activityRetentionDays","canvasBaseURL","canvasSyncEnabled","canvasSyncIntervalMinutes","canvasDeadlineRemindersEnabled","canvasDeadlineReminderHours","calendarSyncEnabled","calendarSyncIntervalMinutes","remindersSyncEnabled","cloudSyncEnabled","cloudSyncIntervalMinutes","vovDataSources"]},"value":{"type":"string","description":"JSON-encoded new value: focus, true, 30, or [\"tutor\"]"}},"required":["proposalId","key","value"],"additionalProperties":false})json"),
        tool(
            "set_persona", QStringLiteral("Change the assistant's voice/persona."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. persona-deadpan"},"persona":{"type":"string","enum":["classic","deadpanRoommate","doomedCreature","judgmentalAnimal","allergicToSincerity","devotedPet"]}},"required":["proposalId","persona"],"additionalProperties":false})json"),
        tool(
            "set_mascot",
            QStringLiteral(
                "Change the rurez's desktop form (the creature on the user's screen), optionally with "
                "a color scheme. colorScheme must fit the chosen mascot (mouse: original/brown/white; "
                "axolotl: golden/pink/blue/lavender); omit it to keep the mascot's default scheme."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. mascot-axolotl-pink"},"mascot":{"type":"string","enum":["mouse","axolotl"]},"colorScheme":{"type":"string","description":"Optional scheme that fits the chosen mascot"}},"required":["proposalId","mascot"],"additionalProperties":false})json"),
        tool(
            "forget_memory",
            QStringLiteral(
                "Forget something specific the user asked you to forget: one note, one reference "
                "item, every item under a reference section (e.g. all old courses), or observations "
                "matching filters. Find target ids with memory_find_notes or the [id:xxxxxxxx] tags "
                "in tool output. There is NO full wipe — if the user asks to delete everything, say "
                "that button lives in the app's Memory screen."),
            R"json({"type":"object","properties":{"proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. forget-old-courses-2026"},"target":{"type":"string","enum":["note","referenceItem","referenceSection","observations"]},"id":{"type":"string","description":"Short id (8-char prefix) from tool output — for note, referenceItem"},"path":{"type":"string","description":"Section path for referenceSection, e.g. academics.courses — deletes every item under it, recursively"},"query":{"type":"string","description":"Text filter for observations"},"from":{"type":"string","description":"ISO-8601 lower bound for observations"},"to":{"type":"string","description":"ISO-8601 upper bound for observations"},"tags":{"type":"array","items":{"type":"string"},"description":"Tag filter for observations, e.g. [\"psyc-2010\"]"}},"required":["proposalId","target"],"additionalProperties":false})json"),
    };
}

const QSet<QString>& actionToolNames() {
    // propose_rule is offered by no list but still read as an action when a model calls it.
    static const QSet<QString> names{
        QStringLiteral("propose_rule"),
        QStringLiteral("set_temporary_mode"),
        QStringLiteral("propose_calendar_event"),
        QStringLiteral("propose_reminder"),
        QStringLiteral("update_settings"),
        QStringLiteral("forget_memory"),
        QStringLiteral("set_persona"),
        QStringLiteral("set_mascot"),
    };
    return names;
}

bool isActionTool(const QString& name) {
    return actionToolNames().contains(name);
}

} // namespace wobblefen::RurezTools
