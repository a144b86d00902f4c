#include "meetings/NotesMarkdown.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

using Kind = NotesMarkdownLine::Kind;

NotesMarkdownLine line(Kind kind, const char* text = "") {
    return {kind, QString::fromUtf8(text)};
}

TEST(NotesMarkdownTest, LinesAreClassifiedAfterTrimming) {
    const struct {
        const char* text;
        QList<NotesMarkdownLine> lines;
    } cases[] = {
        {"## Decisions", {line(Kind::heading, "Decisions")}},
        {"# Summary", {line(Kind::heading, "Summary")}},
        {"### Deep", {line(Kind::body, "### Deep")}},
        {"#Summary", {line(Kind::body, "#Summary")}},
        {"  - item  ", {line(Kind::bullet, "item")}},
        {"\t- item", {line(Kind::bullet, "item")}},
        {"-item", {line(Kind::body, "-item")}},
        {"-  text", {line(Kind::bullet, " text")}},
        {"one\n\ntwo", {line(Kind::body, "one"), line(Kind::blank), line(Kind::body, "two")}},
        {"one\r\ntwo", {line(Kind::body, "one"), line(Kind::blank), line(Kind::body, "two")}},
        {"one\u2028two", {line(Kind::body, "one"), line(Kind::body, "two")}},
        {"   ", {line(Kind::blank)}},
        {"", {line(Kind::blank)}},
        {"end\n", {line(Kind::body, "end"), line(Kind::blank)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMarkdown::parse(QString::fromUtf8(c.text)), c.lines) << c.text;
}

} // namespace
