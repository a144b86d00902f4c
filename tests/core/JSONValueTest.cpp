#include "core/JSONValue.h"
#include "core/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wobblefen;

namespace {

struct DisplayCase {
    const char* json;
    const char* shown;
};

class JSONValueDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(JSONValueDisplay, ShowsItsTextForm) {
    const auto& c = GetParam();
    EXPECT_EQ(JSONValue::parse(c.json).displayString(), QString::fromUtf8(c.shown)) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JSONValueDisplay,
    ::testing::Values(DisplayCase{"1", "1"}, DisplayCase{"true", "yes"}, DisplayCase{"false", "no"},
                      DisplayCase{"\"true\"", "true"}, DisplayCase{"3.0", "3"}, DisplayCase{"-7", "-7"},
                      DisplayCase{"-0.0", "0"}, DisplayCase{"0.5", "0.5"}, DisplayCase{"0.1", "0.1"},
                      DisplayCase{"2.5", "2.5"}, DisplayCase{"999999999999999", "999999999999999"},
                      DisplayCase{"\"\"", ""}, DisplayCase{"[]", ""}, DisplayCase{"{}", ""},
                      DisplayCase{"null", "\u2014"}, DisplayCase{"{\"b\":[1,\"x\"],\"a\":null}", "a: \u2014, b: 1; x"},
                      DisplayCase{"[[1,2],{\"k\":true}]", "1; 2; k: yes"}));

TEST(JSONValue, ReadsKindsInOrderAndComparesByValue) {
    EXPECT_TRUE(JSONValue::parse("1").isNumber());
    EXPECT_TRUE(JSONValue::parse("true").isBool());
    EXPECT_TRUE(JSONValue::parse("\"true\"").isString());
    EXPECT_EQ(JSONValue::parse("3"), JSONValue::parse("3.0"));
    EXPECT_EQ(JSONValue::parse("0"), JSONValue::parse("-0.0"));
    EXPECT_NE(JSONValue(1.0), JSONValue(true));
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_EQ(JSONValue::parse("{\"a\":[1,{\"b\":null}]}"), JSONValue::parse("{ \"a\" : [1.0, {\"b\": null}] }"));
    EXPECT_NE(JSONValue::parse("{\"a\":1}"), JSONValue::parse("{\"a\":1,\"b\":1}"));
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    EXPECT_EQ(JSONValue::null(), JSONValue::parse("null"));
}

TEST(JSONValue, LargeIntegralNumbersUseTheFloatText) {
    const QString shown = JSONValue(1e15).displayString();
    EXPECT_NE(shown, QStringLiteral("1000000000000000"));
    EXPECT_EQ(shown.toDouble(), 1e15);
}

TEST(JSONValue, CopiesShareNothing) {
    JSONValue::Object members{{QStringLiteral("a"), JSONValue(1)}};
    JSONValue original(members);
    JSONValue copy = original;
    members[QStringLiteral("a")] = JSONValue(2);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy[QStringLiteral("a")].toNumber(), 1);
}

TEST(JSONValue, RoundTripsThroughQtJsonAndRejectsGarbage) {
    const JSONValue value = JSONValue::parse(R"({"s":"a/b","n":2.5,"b":false,"a":[null],"o":{}})");
    EXPECT_EQ(JSONValue::fromJson(value.toJson()), value);
    EXPECT_EQ(JSONValue::parse(value.serialized()), value);
    EXPECT_THROW(JSONValue::fromJson(QJsonValue(QJsonValue::Undefined)), DecodeError);
    EXPECT_THROW(JSONValue::parse("{"), DecodeError);
    EXPECT_THROW(JSONValue::parse("1 2"), DecodeError);
}

TEST(JSONValue, ClampedInt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int64_t lower, upper, expected;
    };
    const Case cases[] = {{std::nan(""), 1, 10, 1}, {0.4, 1, 10, 1}, {1, 1, 10, 1},     {9.4, 1, 10, 9},
                          {9.5, 1, 10, 10},         {12, 1, 10, 10}, {inf, 1, 10, 10},  {-inf, 1, 10, 1},
                          {-2.5, -5, 5, -3},        {2.5, -5, 5, 3}, {1e300, 0, 5, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(JSONValue::clampedInt(c.value, c.lower, c.upper), c.expected) << c.value;
}

} // namespace
