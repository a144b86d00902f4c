#include "llm/RurezTools.h"
#include "llm/Prompts.h"

#include "records/CoachMode.h"
#include "records/CompanionPersona.h"

#include <QSet>

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QStringList names(const QList<LLMToolDefinition>& tools) {
    QStringList out;
    for (const LLMToolDefinition& tool : tools)
        out << tool.name;
    return out;
}

QStringList strings(const JSONValue& array) {
    QStringList out;
    for (const JSONValue& item : array.toArray())
        out << item.toString();
    return out;
}

JSONValue property(const LLMToolDefinition& tool, const char* name) {
    return JSONValue(tool.parameters)[QStringLiteral("properties")][QString::fromLatin1(name)];
}

TEST(RurezTools, RetrievalToolsPerMode) {
    const QString base =
        QStringLiteral("memory_read_section memory_search_reference memory_search_observations "
                       "memory_find_notes memory_add_observation describe_tool");
    struct Case {
        bool screen;
        bool accountability;
        QString expected;
    };
    const Case cases[] = {
        {false, false, base},
        {true, false, base + QStringLiteral(" screen_capture")},
        {false, true, base + QStringLiteral(" memory_get_active_context interventions_recent")},
        {true, true, base + QStringLiteral(" memory_get_active_context interventions_recent screen_capture")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s(names(RurezTools::retrievalTools(c.screen, c.accountability)).join(QLatin1Char(' '))),
                  s(c.expected));
    EXPECT_EQ(RurezTools::retrievalTools(false, false).size(), 6);
    EXPECT_EQ(RurezTools::retrievalTools(true, true).size(), 9);
}

TEST(RurezTools, DeferredToolsAndLookup) {
    EXPECT_EQ(s(names(RurezTools::deferredRetrievalTools()).join(QLatin1Char(' '))),
              "memory_get_table_of_contents memory_list_period_summaries memory_expand_period "
              "memory_get_daily_session memory_list_active_goals memory_propose_pattern apps_list_sources "
              "apps_list_files apps_read_file");
    // Built once and shared.
    EXPECT_EQ(&RurezTools::deferredRetrievalTools(), &RurezTools::deferredRetrievalTools());

    const auto expand = RurezTools::deferredTool(QStringLiteral("memory_expand_period"));
    ASSERT_TRUE(expand);
    EXPECT_EQ(s(expand->description),
              "Expand a daily or weekly summary into its daily summaries and raw observations.");
    EXPECT_EQ(strings(JSONValue(expand->parameters)[QStringLiteral("required")]),
              QStringList{QStringLiteral("id")});
    for (const char* name : {"memory_read_section", "describe_tool", "screen_capture", "update_settings",
                             "Memory_expand_period", "memory_expand_period ", "", "no_such_tool"})
        EXPECT_FALSE(RurezTools::deferredTool(QString::fromLatin1(name))) << name;
}

TEST(RurezTools, ActionToolsAndNames) {
    const QList<LLMToolDefinition> actions = RurezTools::actionTools();
    EXPECT_EQ(
        s(names(actions).join(QLatin1Char(' '))),
        "set_temporary_mode propose_calendar_event propose_reminder update_settings set_persona set_mascot "
        "forget_memory");
    struct Example {
        const char* tool;
        const char* id;
    };
    const Example examples[] = {{"propose_calendar_event", "event-dentist-20260728"},
                                {"propose_reminder", "rem-email-pledo-20260725"},
                                {"update_settings", "settings-mode-focus"},
                                {"set_persona", "persona-deadpan"},
                                {"set_mascot", "mascot-axolotl-pink"},
                                {"forget_memory", "forget-old-courses-2026"}};
    for (const LLMToolDefinition& tool : actions) {
        const JSONValue proposalId = property(tool, "proposalId");
        const bool isMode = tool.name == QLatin1String("set_temporary_mode");
        EXPECT_EQ(proposalId.isNull(), isMode) << s(tool.name);
        EXPECT_EQ(strings(JSONValue(tool.parameters)[QStringLiteral("required")])
                      .contains(QStringLiteral("proposalId")),
                  !isMode)
            << s(tool.name);
        for (const Example& e : examples) {
            if (tool.name == QLatin1String(e.tool)) {
                EXPECT_EQ(s(proposalId[QStringLiteral("description")].toString()),
                          s(QStringLiteral("Stable descriptive id you generate, e.g. ") +
                            QString::fromLatin1(e.id)));
            }
        }
    }

    const QSet<QString> expected{QStringLiteral("propose_rule"),
                                 QStringLiteral("set_temporary_mode"),
                                 QStringLiteral("propose_calendar_event"),
                                 QStringLiteral("propose_reminder"),
                                 QStringLiteral("update_settings"),
                                 QStringLiteral("forget_memory"),
                                 QStringLiteral("set_persona"),
                                 QStringLiteral("set_mascot")};
    EXPECT_EQ(RurezTools::actionToolNames(), expected);
    const QStringList actionNames = names(actions);
    EXPECT_EQ(QSet<QString>(actionNames.begin(), actionNames.end()) +
                  QSet<QString>{QStringLiteral("propose_rule")},
              expected);
    EXPECT_TRUE(RurezTools::isActionTool(QStringLiteral("propose_rule")));
    EXPECT_TRUE(RurezTools::isActionTool(QStringLiteral("set_mascot")));
    for (const char* name : {"describe_tool", "screen_capture", "memory_read_section", "Set_mascot", ""})
        EXPECT_FALSE(RurezTools::isActionTool(QString::fromLatin1(name))) << name;
}

// Every schema decodes to a real object schema (never the fallback), its required names are
// properties, and it is closed exactly where the catalogue says.
TEST(RurezTools, EverySchemaIsAWellFormedObjectSchema) {
    const QSet<QString> open{
        QStringLiteral("memory_get_active_context"),    QStringLiteral("interventions_recent"),
        QStringLiteral("memory_get_table_of_contents"), QStringLiteral("memory_get_daily_session"),
        QStringLiteral("memory_list_active_goals"),     QStringLiteral("apps_list_sources")};
    QList<LLMToolDefinition> all = RurezTools::retrievalTools(true, true);
    all += RurezTools::deferredRetrievalTools();
    all += RurezTools::actionTools();
    ASSERT_EQ(all.size(), 9 + 9 + 7);
    QSet<QString> seen;
    for (const LLMToolDefinition& tool : all) {
        const std::string label = s(tool.name);
        EXPECT_FALSE(seen.contains(tool.name)) << label;
        seen << tool.name;
        EXPECT_FALSE(tool.description.isEmpty()) << label;
        const JSONValue schema(tool.parameters);
        EXPECT_EQ(s(schema[QStringLiteral("type")].toString()), "object") << label;
        ASSERT_TRUE(schema[QStringLiteral("properties")].isObject()) << label;
        const JSONValue::Object properties = schema[QStringLiteral("properties")].toObject();
        EXPECT_EQ(properties.empty(), open.contains(tool.name)) << label;
        for (const auto& [name, property] : properties)
            EXPECT_TRUE(property[QStringLiteral("type")].isString()) << label << "." << s(name);
        for (const QString& required : strings(schema[QStringLiteral("required")]))
            EXPECT_TRUE(properties.count(required)) << label << " requires " << s(required);
        if (open.contains(tool.name)) {
            EXPECT_TRUE(schema[QStringLiteral("additionalProperties")].isNull()) << label;
            EXPECT_TRUE(schema[QStringLiteral("required")].isNull()) << label;
        } else {
            EXPECT_EQ(schema[QStringLiteral("additionalProperties")], JSONValue(false)) << label;
        }
    }
}

TEST(RurezTools, EnumerationsFollowTheRecords) {
    const QList<LLMToolDefinition> actions = RurezTools::actionTools();
    QStringList modes;
    for (const CoachMode mode : allEnumValues<CoachMode>())
        modes << enumName(mode);
    QStringList personas;
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>())
        personas << enumName(persona);
    for (const LLMToolDefinition& tool : actions) {
        if (tool.name == QLatin1String("set_temporary_mode")) {
            EXPECT_EQ(strings(property(tool, "mode")[QStringLiteral("enum")]), modes);
            EXPECT_EQ(s(property(tool, "minutes")[QStringLiteral("type")].toString()), "integer");
        }
        if (tool.name == QLatin1String("set_persona")) {
            EXPECT_EQ(strings(property(tool, "persona")[QStringLiteral("enum")]), personas);
        }
        if (tool.name == QLatin1String("set_mascot")) {
            EXPECT_EQ(strings(property(tool, "mascot")[QStringLiteral("enum")]),
                      (QStringList{QStringLiteral("mouse"), QStringLiteral("axolotl")}));
        }
        if (tool.name == QLatin1String("update_settings")) {
            // The value is always a string holding JSON; the schema does not type it further.
            EXPECT_EQ(s(property(tool, "value")[QStringLiteral("type")].toString()), "string");
            EXPECT_TRUE(property(tool, "value")[QStringLiteral("enum")].isNull());
            const QStringList keys = strings(property(tool, "key")[QStringLiteral("enum")]);
            EXPECT_EQ(keys.size(), 20);
            EXPECT_EQ(s(keys.first()), "mode");
            EXPECT_EQ(s(keys.last()), "vovDataSources");
        }
        if (tool.name == QLatin1String("forget_memory")) {
            EXPECT_EQ(s(strings(property(tool, "target")[QStringLiteral("enum")]).join(QLatin1Char(' '))),
                      "note referenceItem referenceSection observations");
            EXPECT_EQ(s(property(tool, "tags")[QStringLiteral("items")][QStringLiteral("type")].toString()),
                      "string");
            EXPECT_EQ(s(property(tool, "tags")[QStringLiteral("description")].toString()),
                      "Tag filter for observations, e.g. [\"psyc-2010\"]");
        }
    }
    for (const LLMToolDefinition& tool : RurezTools::retrievalTools(false, false)) {
        if (tool.name == QLatin1String("memory_find_notes")) {
            EXPECT_EQ(s(strings(property(tool, "category")[QStringLiteral("enum")]).join(QLatin1Char(' '))),
                      "preferences currentContext goals aspirations history misc journeys");
        }
    }
}

TEST(RurezTools, QuotedDescriptions) {
    const auto byName = [](const QList<LLMToolDefinition>& tools, const char* name) {
        for (const LLMToolDefinition& tool : tools) {
            if (tool.name == QLatin1String(name))
                return tool;
        }
        ADD_FAILURE() << name;
        return LLMToolDefinition{};
    };
    const QList<LLMToolDefinition> retrieval = RurezTools::retrievalTools(true, true);
    EXPECT_EQ(
        s(byName(retrieval, "describe_tool").description),
        "Load one deferred tool's full schema so you can call it for the rest of this request. Use a name "
        "from the deferred-tools list in the system prompt. After it loads, call the tool itself in your "
        "next "
        "step.");
    EXPECT_EQ(s(property(byName(retrieval, "memory_read_section"), "path")[QStringLiteral("description")]
                    .toString()),
              "Section path, e.g. academics.professors");
    EXPECT_TRUE(
        byName(retrieval, "screen_capture")
            .description.startsWith(QStringLiteral("Take ONE fresh screenshot of the user's current screen, "
                                                   "whenever their message asks about or implies something "
                                                   "to see — direct (\"what's on my screen?\")")));
    const QList<LLMToolDefinition> actions = RurezTools::actionTools();
    EXPECT_TRUE(
        byName(actions, "forget_memory")
            .description.endsWith(QStringLiteral("There is NO full wipe — if the user asks to delete "
                                                 "everything, say that button lives in the app's Memory "
                                                 "screen.")));
    EXPECT_EQ(s(property(byName(actions, "forget_memory"), "id")[QStringLiteral("description")].toString()),
              "Short id (8-char prefix) from tool output — for note, referenceItem");
    EXPECT_EQ(
        s(property(byName(actions, "update_settings"), "value")[QStringLiteral("description")].toString()),
        "JSON-encoded new value: focus, true, 30, or [\"tutor\"]");
}

TEST(ProtocolTexts, FencedToolListNamesEveryRetrievalTool) {
    const QString text = Prompts::toolInstructions(true);
    // The fenced protocol names every retrieval tool at once, deferred ones included.
    QList<LLMToolDefinition> all = RurezTools::retrievalTools(true, true);
    all += RurezTools::deferredRetrievalTools();
    for (const LLMToolDefinition& tool : all) {
        if (tool.name == QLatin1String("describe_tool"))
            continue;
        EXPECT_TRUE(text.contains(QStringLiteral("\n- ") + tool.name + QStringLiteral(" {"))) << s(tool.name);
    }
}

TEST(ProtocolTexts, NativeToolGuidanceNamesTheDeferredToolsInCatalogueOrder) {
    QStringList names;
    for (const LLMToolDefinition& tool : RurezTools::deferredRetrievalTools())
        names << tool.name;
    const QString text = Prompts::nativeToolInstructions();
    EXPECT_TRUE(text.contains(QStringLiteral("it loads, then you call it in your next step: ") +
                              names.join(QStringLiteral(", ")) +
                              QStringLiteral(". Load one only when the answer needs it.")))
        << s(text);
    EXPECT_EQ(text.split(QStringLiteral("\n\n")).size(), 2);
}

TEST(ProtocolTexts, FencedActionsMatchTheCatalogue) {
    const QString text = Prompts::actionInstructions();
    // The allowlist is the update_settings key enumeration, in order.
    QStringList keys;
    for (const LLMToolDefinition& tool : RurezTools::actionTools()) {
        if (tool.name == QLatin1String("update_settings"))
            keys = strings(property(tool, "key")[QStringLiteral("enum")]);
    }
    ASSERT_EQ(keys.size(), 20);
    EXPECT_TRUE(text.contains(keys.join(QStringLiteral(", "))));
    QStringList personas;
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>())
        personas << enumName(persona);
    EXPECT_TRUE(text.contains(personas.join(QStringLiteral(", "))));

    // Each action line carries one example block that parses as an action envelope of its own type.
    const QStringList actions{QStringLiteral("set_temporary_mode"), QStringLiteral("propose_calendar_event"),
                              QStringLiteral("propose_reminder"), QStringLiteral("update_settings"),
                              QStringLiteral("forget_memory")};
    for (const QString& action : actions) {
        const QString marker = QStringLiteral("\n- ") + action + QStringLiteral(": ");
        const qsizetype line = text.indexOf(marker);
        ASSERT_NE(line, -1) << s(action);
        const qsizetype open = text.indexOf(QStringLiteral("{\"actions\""), line);
        const qsizetype close = text.indexOf(QStringLiteral("}]}"), open);
        const JSONValue block = JSONValue::parse(text.mid(open, close + 3 - open).toUtf8());
        EXPECT_EQ(s(block[QStringLiteral("actions")].toArray().at(0)[QStringLiteral("type")].toString()),
                  s(action));
    }
    EXPECT_TRUE(
        text.contains(QStringLiteral("}]}\n  There is NO full wipe — if the user asks to delete everything, "
                                     "say that button lives in the app's Memory screen instead of "
                                     "proposing.\n")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Vov control via action blocks: ")));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("Never emit actions for ordinary conversation. Never emit more than one "
                                     "fence. Never invent rules or permissions outside this mechanism.")));
    // Persona and form changes go through update_settings in the fenced protocol.
    EXPECT_FALSE(text.contains(QStringLiteral("set_persona")));
    EXPECT_FALSE(text.contains(QStringLiteral("set_mascot")));
}

} // namespace
