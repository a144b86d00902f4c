// The one-line rendering of a reference item's details.
#include "ui/memory/ReferenceDetailsLine.h"

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

TEST(ReferenceDetailsLine, KeysInCodePointOrderAndValuesAsTheyReadToPeople) {
    const JSONValue::Object nested{{QStringLiteral("b"), JSONValue(2)},
                                   {QStringLiteral("A"), JSONValue(QStringLiteral("x"))}};
    struct Case {
        const char* name;
        JSONValue::Object details;
        QString line;
    };
    const Case cases[] = {
        {"no details", {}, QString()},
        {"keys of a deadline, stored in any order",
         {{QStringLiteral("submissionState"), JSONValue(QStringLiteral("submitted"))},
          {QStringLiteral("pointsPossible"), JSONValue(10)},
          {QStringLiteral("dueAt"), JSONValue(QStringLiteral("2025-03-04"))},
          {QStringLiteral("course"), JSONValue(QStringLiteral("CS 101"))}},
         QStringLiteral("course: CS 101 \u00B7 dueAt: 2025-03-04 \u00B7 pointsPossible: 10 \u00B7 "
                        "submissionState: submitted")},
        {"upper case before lower case",
         {{QStringLiteral("alpha"), JSONValue(1)}, {QStringLiteral("Zeta"), JSONValue(2)}},
         QStringLiteral("Zeta: 2 \u00B7 alpha: 1")},
        {"every kind of value",
         {{QStringLiteral("a"), JSONValue(10)},
          {QStringLiteral("b"), JSONValue(9.5)},
          {QStringLiteral("c"), JSONValue(true)},
          {QStringLiteral("d"), JSONValue(false)},
          {QStringLiteral("e"), JSONValue(JSONValue::Array{JSONValue("one"), JSONValue("two")})},
          {QStringLiteral("f"), JSONValue(nested)},
          {QStringLiteral("g"), JSONValue::null()}},
         QStringLiteral(
             "a: 10 \u00B7 b: 9.5 \u00B7 c: yes \u00B7 d: no \u00B7 e: one; two \u00B7 f: A: x, b: 2 "
             "\u00B7 g: \u2014")},
        // A key beyond the BMP sorts by its code point, after every BMP key; a decomposed key sorts
        // as its composed form.
        {"code points, not UTF-16 units, after composing",
         {{QStringLiteral("\U0001F600"), JSONValue(1)},
          {QStringLiteral("\uFF41"), JSONValue(2)},
          {QStringLiteral("e\u0301z"), JSONValue(3)},
          {QStringLiteral("\u00E9a"), JSONValue(4)}},
         QStringLiteral("\u00E9a: 4 \u00B7 e\u0301z: 3 \u00B7 \uFF41: 2 \u00B7 \U0001F600: 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(referenceDetailsLine(c.details).toStdString(), c.line.toStdString());
    }
}

TEST(ReferenceDetailsLine, ADeeplyNestedValueIsShownInFull) {
    JSONValue value(QStringLiteral("core"));
    for (int depth = 0; depth < 400; ++depth)
        value = JSONValue(JSONValue::Array{value});
    const QString line = referenceDetailsLine({{QStringLiteral("deep"), value}});
    EXPECT_EQ(line, QStringLiteral("deep: core"));

    JSONValue object(true);
    for (int depth = 0; depth < 400; ++depth)
        object = JSONValue(JSONValue::Object{{QStringLiteral("k"), object}});
    EXPECT_EQ(referenceDetailsLine({{QStringLiteral("x"), object}}),
              QStringLiteral("x: ") + QStringLiteral("k: ").repeated(400) + QStringLiteral("yes"));
}

} // namespace
} // namespace wobblefen::test
