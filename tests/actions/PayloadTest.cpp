#include "actions/ActionRequest.h"
#include "core/Rfc3339.h"

#include "ActionTestSupport.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(Rfc3339, ParseDate) {
    struct Case {
        const char* text; // nullptr: absent
        const char* utc;  // nullptr: reads as nothing
    };
    const Case cases[] = {
        {"2026-07-28T15:00:00Z", "2026-07-28T15:00:00.000Z"},
        {"2026-07-28T15:00:00.5Z", "2026-07-28T15:00:00.500Z"},
        {"2026-07-28T15:00:00.123456Z", "2026-07-28T15:00:00.123Z"},
        {"2026-07-28T17:00:00+02:00", "2026-07-28T15:00:00.000Z"},
        {"2026-07-28T10:30:00.25-04:30", "2026-07-28T15:00:00.250Z"},
        {"2026-07-29T00:30:00+09:30", "2026-07-28T15:00:00.000Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
        {nullptr, nullptr},
        {"", nullptr},
        {"2026-07-28", nullptr},
        {"2026-07-28T15:00:00", nullptr},
        {"2026-07-28T15:00Z", nullptr},
        {"2026-07-28 15:00:00Z", nullptr},
        {"2026-07-28t15:00:00z", nullptr},
        {"2026-07-28T15:00:00.Z", nullptr},
        {"2026-07-28T15:00:00+0200", nullptr},
        {"2026-07-28T15:00:00+02", nullptr},
        {"2026-07-28T15:00:00Z junk", nullptr},
        {" 2026-07-28T15:00:00Z", nullptr},
        {"2026-02-30T10:00:00Z", nullptr},
        {"2026-13-01T10:00:00Z", nullptr},
        {"2026-07-28T24:00:00Z", nullptr},
        {"2026-07-28T23:59:60Z", nullptr},
        {"2026-07-28T15:00:00+24:00", nullptr},
        {"tomorrow", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        const auto text = c.text ? std::optional<QString>(QString::fromUtf8(c.text)) : std::nullopt;
        const auto time = Rfc3339::parse(text);
        if (!c.utc) {
            EXPECT_FALSE(time.has_value());
            continue;
        }
        ASSERT_TRUE(time.has_value());
        EXPECT_EQ(time->toUTC().toString(Qt::ISODateWithMs), QString::fromUtf8(c.utc));
    }
}

TEST(ActionRequest, BlocksReadStrictlyByType) {
    struct Case {
        const char* name;
        const char* body;
        int payloads; // -1: unreadable
    };
    const Case cases[] = {
        {"envelope", R"({"actions":[{"type":"a"},{"type":"b"}]})", 2},
        {"bare array", R"([{"type":"a"}])", 1},
        {"empty envelope", R"({"actions":[]})", 0},
        {"empty array", "[]", 0},
        {"other keys of the envelope are ignored", R"({"note":1,"actions":[{"type":"a","extra":[1]}]})", 1},
        {"null optionals count as absent", R"([{"type":"a","proposalId":null,"rule":null,"minutes":null}])",
         1},
        {"whole number written as a float", R"([{"type":"a","minutes":30.0}])", 1},
        {"rule with an empty name", R"([{"type":"a","rule":{"name":"","thresholdMinutes":5}}])", 1},
        {"envelope without actions", R"({"action":[]})", -1},
        {"actions null", R"({"actions":null})", -1},
        {"actions not an array", R"({"actions":{"type":"a"}})", -1},
        {"payload not an object", "[1]", -1},
        {"payload without type", R"([{"proposalId":"p"}])", -1},
        {"type not text", R"([{"type":3}])", -1},
        {"minutes as text", R"([{"type":"a"},{"type":"set_temporary_mode","minutes":"30"}])", -1},
        {"minutes not whole", R"([{"type":"a","minutes":30.5}])", -1},
        {"title as a number", R"([{"type":"a","title":7}])", -1},
        {"tags holding a number", R"([{"type":"a","tags":["x",1]}])", -1},
        {"tags as text", R"([{"type":"a","tags":"x"}])", -1},
        {"rule without thresholdMinutes", R"([{"type":"a","rule":{"name":"r"}}])", -1},
        {"rule without name", R"([{"type":"a","rule":{"thresholdMinutes":5}}])", -1},
        {"rule not an object", R"([{"type":"a","rule":"r"}])", -1},
        {"broken JSON", R"({"actions":[{"type":"a"})", -1},
        {"text after the JSON", R"([{"type":"a"}] and more)", -1},
        {"a scalar", "\"actions\"", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payloads = ActionRequest::readBlock(QByteArray(c.body));
        if (c.payloads < 0) {
            EXPECT_FALSE(payloads.has_value());
            continue;
        }
        ASSERT_TRUE(payloads.has_value());
        EXPECT_EQ(payloads->size(), c.payloads);
    }
}

TEST(ActionRequest, KeepsValuesAsWritten) {
    const auto payloads = ActionRequest::readBlock(
        R"([{"type":"forget_memory","proposalId":"","target":"observations","from":"yesterday","to":"",
             "tags":[],"value":{"a":[1,null]},"minutes":-5,
             "rule":{"name":"r","thresholdMinutes":0,"excludedModes":["focus","nap"]}}])");
    ASSERT_TRUE(payloads.has_value());
    ASSERT_EQ(payloads->size(), 1);
    const ActionRequest& p = payloads->first();
    EXPECT_EQ(p.type, QStringLiteral("forget_memory"));
    EXPECT_EQ(p.proposalId, QString());
    EXPECT_EQ(p.forget.from, QStringLiteral("yesterday"));
    EXPECT_EQ(p.forget.to, QString());
    EXPECT_EQ(p.forget.tags, QStringList());
    EXPECT_EQ(p.value, JSONValue::parse(R"({"a":[1,null]})"));
    EXPECT_EQ(p.minutes, -5);
    EXPECT_FALSE(p.forget.id.has_value());
    ASSERT_TRUE(p.rule.has_value());
    EXPECT_EQ(p.rule->excludedModes, (QStringList{QStringLiteral("focus"), QStringLiteral("nap")}));
    EXPECT_EQ(p.rule->cooldownMinutes, 120); // absent: the default
}

} // namespace
