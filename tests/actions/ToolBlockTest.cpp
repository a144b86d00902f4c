#include "actions/ActionParser.h"

#include "ActionTestSupport.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// "name {args as compact JSON}" per call.
QStringList describe(const QList<MemoryToolCall>& calls) {
    QStringList lines;
    for (const MemoryToolCall& call : calls)
        lines << call.name + u' ' + QString::fromUtf8(JSONValue(call.args).serialized());
    return lines;
}

QStringList lines(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << q(item);
    return out;
}

TEST(ActionParserTools, DecodeToolCalls) {
    struct Case {
        const char* name;
        const char* body;
        QStringList expected;
    };
    const Case cases[] = {
        {"calls in order, with and without arguments",
         R"({"tools":[{"name":"memory_read_section","args":{"path":"academics.deadlines"}},
                      {"name":"memory_search","args":{"query":"exam","limit":5,"tags":["school",null]}},
                      {"name":"memory_toc"},{"name":"memory_toc","args":null}]})",
         lines({"memory_read_section {\"path\":\"academics.deadlines\"}",
                "memory_search {\"limit\":5,\"query\":\"exam\",\"tags\":[\"school\",null]}", "memory_toc {}",
                "memory_toc {}"})},
        {"other keys are ignored", R"({"note":"x","tools":[{"name":"memory_toc","why":"look"}]})",
         lines({"memory_toc {}"})},
        {"white space and line breaks around the body", "\n  {\"tools\":[{\"name\":\"memory_toc\"}]}\r\n",
         lines({"memory_toc {}"})},
        {"no tools", R"({"tools":[]})", {}},
        {"a tool without a name", R"({"tools":[{"name":"memory_toc"},{"args":{}}]})", {}},
        {"a name that is no string", R"({"tools":[{"name":1}]})", {}},
        {"arguments that are no object", R"({"tools":[{"name":"memory_search","args":["exam"]}]})", {}},
        {"tools that are no array", R"({"tools":{"name":"memory_toc"}})", {}},
        {"tools null", R"({"tools":null})", {}},
        {"no tools key", R"({"actions":[]})", {}},
        {"a bare array", R"([{"name":"memory_toc"}])", {}},
        {"broken JSON", R"({"tools":[{"name":"memory_toc"})", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(ActionParser::decodeToolCalls(q(c.body))), c.expected);
    }
}

TEST(ActionParserTools, ParseToolCalls) {
    struct Case {
        const char* name;
        const char* text;
        const char* display; // nullptr: no tool block
        QStringList calls;
    };
    const Case cases[] = {
        {"sentence and a trailing tools block",
         "Let me check your "
         "notes.\n```rurez-tools\n{\"tools\":[{\"name\":\"memory_search\",\"args\":{\"query\":\"exam\"}}]}\n`"
         "``",
         "Let me check your notes.", lines({"memory_search {\"query\":\"exam\"}"})},
        {"an empty tools array", "Looking.\n```rurez-tools\n{\"tools\":[]}\n```\n", "Looking.", {}},
        {"broken JSON still ends the round's text",
         "Looking.\n```rurez-tools\n{\"tools\":[\n```",
         "Looking.",
         {}},
        {"other control blocks stay in the text",
         "A\n```rurez-actions\n{\"actions\":[]}\n```\nB\n```rurez-tools\n{\"tools\":[{\"name\":\"memory_"
         "toc\"}]}\n```",
         "A\n```rurez-actions\n{\"actions\":[]}\n```\nB", lines({"memory_toc {}"})},
        {"spaces around the tag", "Hm.\n```\trurez-tools \n{\"tools\":[{\"name\":\"memory_toc\"}]}\n```",
         "Hm.", lines({"memory_toc {}"})},
        {"only a block", "```rurez-tools\n{\"tools\":[{\"name\":\"memory_toc\"}]}\n```", "",
         lines({"memory_toc {}"})},
        {"a trailing actions block", "Ok.\n```rurez-actions\n{\"actions\":[]}\n```", nullptr, {}},
        {"a trailing json block", "Ok.\n```json\n{\"tools\":[]}\n```", nullptr, {}},
        {"an untagged block", "Ok.\n```\n{\"tools\":[]}\n```", nullptr, {}},
        {"text after the block", "Ok.\n```rurez-tools\n{\"tools\":[]}\n```\nThen more.", nullptr, {}},
        {"a block on one line", "Ok ```rurez-tools {\"tools\":[]} ```", nullptr, {}},
        {"a tag line ended by CR LF", "Ok.\r\n```rurez-tools\r\n{\"tools\":[]}\r\n```", nullptr, {}},
        {"no block", "Just text.", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ActionParser::parseToolCalls(q(c.text));
        if (!c.display) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->displayText, q(c.display));
        EXPECT_EQ(describe(result->calls), c.calls);
    }
}

} // namespace
