#include "actions/ActionParser.h"

#include "ActionTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace wobblefen;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

QString spanText(const QString& text, ActionParser::Span span) {
    return text.mid(span.start, span.end - span.start);
}

TEST(ActionParserFence, TrailingFence) {
    struct Case {
        const char* name;
        const char* text;
        const char* language; // nullptr: any of the trailing tags
        const char* tag;      // nullptr: no block
        const char* body;
        const char* full;
    };
    const Case cases[] = {
        {"actions block at the end", "Done.\n```rurez-actions\n{\"actions\":[]}\n```", nullptr,
         "rurez-actions", "\n{\"actions\":[]}\n", "```rurez-actions\n{\"actions\":[]}\n```"},
        {"white space and line breaks after the block", "Done.\n```rurez-tools\n{}\n```  \n\t\r\n", nullptr,
         "rurez-tools", "\n{}\n", "```rurez-tools\n{}\n```"},
        {"json tag", "x\n```json\n[]\n```", nullptr, "json", "\n[]\n", "```json\n[]\n```"},
        {"empty tag", "x\n```\n[]\n```", nullptr, "", "\n[]\n", "```\n[]\n```"},
        {"spaces and tabs around the tag", "x\n``` \trurez-actions\t \n{}\n```", nullptr, "rurez-actions",
         "\n{}\n", "``` \trurez-actions\t \n{}\n```"},
        {"empty body", "```json\n```", nullptr, "json", "\n", "```json\n```"},
        {"text after the closing fence", "Done.\n```rurez-actions\n{}\n```\nMore.", nullptr, nullptr, "", ""},
        {"tag in capitals", "x\n```JSON\n{}\n```", nullptr, nullptr, "", ""},
        {"tag followed by more words", "x\n```rurez-actions please\n{}\n```", nullptr, nullptr, "", ""},
        {"other language", "x\n```python\nprint()\n```", nullptr, nullptr, "", ""},
        {"other language asked for", "x\n```python\nprint()\n```", "python", "python", "\nprint()\n",
         "```python\nprint()\n```"},
        {"asked language must match exactly", "x\n```rurez-actions\n{}\n```", "rurez-tools", nullptr, "", ""},
        {"empty tag does not match an asked language", "x\n```\n{}\n```", "rurez-tools", nullptr, "", ""},
        {"block on one line", "x ```rurez-actions {\"actions\":[]} ```", nullptr, nullptr, "", ""},
        {"block on one line, then a line feed", "x ```rurez-actions {} ```\n", nullptr, nullptr, "", ""},
        {"tag line ended by CR LF", "x\n```rurez-actions\r\n{}\r\n```", nullptr, nullptr, "", ""},
        {"CR LF tag line, line feed later in the body", "x\n```rurez-actions\r\n{\n}\n```", nullptr, nullptr,
         "", ""},
        {"fence inside a JSON string is the opening fence",
         "x\n```rurez-actions\n{\"actions\":[{\"title\":\"a ``` b\"}]}\n```", nullptr, nullptr, "", ""},
        {"no fence", "just text", nullptr, nullptr, "", ""},
        {"one fence only", "text ```", nullptr, nullptr, "", ""},
        {"six backticks", "``````", nullptr, nullptr, "", ""},
        {"four backticks open an untagged block", "````\n```", nullptr, "", "\n", "```\n```"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = q(c.text);
        const auto language = c.language ? std::optional<QString>(q(c.language)) : std::nullopt;
        const auto fence = ActionParser::trailingFence(text, language);
        if (!c.tag) {
            EXPECT_FALSE(fence.has_value());
            continue;
        }
        ASSERT_TRUE(fence.has_value());
        EXPECT_EQ(fence->tag, q(c.tag));
        EXPECT_EQ(spanText(text, fence->body), q(c.body));
        EXPECT_EQ(spanText(text, fence->full), q(c.full));
    }
}

struct TextCase {
    const char* name;
    const char* text;
    const char* expected;
};

TEST(ActionParserFence, StripControlFences) {
    const TextCase cases[] = {
        {"closed block in the middle", "Hello\n```rurez-actions\n{}\n```\nMore.", "Hello\n\nMore."},
        {"two blocks", "A\n```rurez-actions\n{}\n```\nB\n```rurez-actions\n{\"actions\":[]}\n```\n",
         "A\n\nB"},
        {"actions and tools blocks", "A ```rurez-tools\n{}\n``` B\n```rurez-actions\n{}\n```", "A  B"},
        {"rest of the closing line stays", "A\n```rurez-tools\n{}\n```tail", "A\ntail"},
        {"block in the middle of a line", "See ```rurez-actions\n{}\n``` ok", "See  ok"},
        {"more characters after the tag", "A\n```rurez-actionsX\n{}\n```", "A"},
        {"open block is cut to the end", "Hi\n```rurez-actions\n{\"actions\":[", "Hi"},
        {"closing fence after CR LF is no closing fence", "A\n```rurez-actions\n{}\r\n```\nB", "A"},
        {"bare tag at the end", "Hi ```rurez-actions \t", "Hi"},
        {"block on one line stays", "Hi ```rurez-actions {\"actions\":[]} ```",
         "Hi ```rurez-actions {\"actions\":[]} ```"},
        {"tag line ended by CR LF stays", "Hi\n```rurez-actions\r\n{}\r\n```",
         "Hi\n```rurez-actions\r\n{}\r\n```"},
        {"one-line block with lines after it is cut to the end", "Hi ```rurez-actions {} ```\nBye", "Hi"},
        {"json and untagged blocks stay", "A\n```json\n{}\n```\n```\nx\n```",
         "A\n```json\n{}\n```\n```\nx\n```"},
        {"an opener that forms across a cut", "x`````rurez-actions\n\n````rurez-actions", "x"},
        {"plain text is trimmed", " \n Hello \n", "Hello"},
        {"empty", "", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActionParser::stripControlFences(q(c.text)), q(c.expected));
    }
}

// The removal of control blocks as plainly stated: edit the text in place and search again from
// its start after every cut. The parser gets the same result in one pass.
QString stripControlFencesByRescanning(QString s) {
    const auto isLineFeedAt = [&](qsizetype i) { return s[i] == u'\n' && (i == 0 || s[i - 1] != u'\r'); };
    for (const char* tag : {"rurez-actions", "rurez-tools"}) {
        const QString opener = QStringLiteral("```") + QString::fromLatin1(tag);
        while (true) {
            const qsizetype open = s.indexOf(opener);
            if (open < 0)
                break;
            const qsizetype tagEnd = open + opener.size();
            qsizetype lineFeed = tagEnd;
            while (lineFeed < s.size() && !isLineFeedAt(lineFeed))
                ++lineFeed;
            if (lineFeed == s.size()) {
                const QString rest = s.mid(tagEnd);
                if (std::all_of(rest.begin(), rest.end(),
                                [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }))
                    s.truncate(open);
                break;
            }
            qsizetype closing = lineFeed;
            while (closing < s.size() &&
                   !(isLineFeedAt(closing) && QStringView(s).mid(closing + 1).startsWith(u"```")))
                ++closing;
            if (closing == s.size()) {
                s.truncate(open);
                break;
            }
            s.remove(open, closing + 4 - open);
        }
    }
    return s.trimmed();
}

TEST(ActionParserFence, StripControlFencesMatchesRescanning) {
    const char* const pieces[] = {"`",
                                  "```",
                                  "```rurez-actions",
                                  "```rurez-tools",
                                  "rurez-",
                                  "actions",
                                  "tools",
                                  "\\n",
                                  "\\r",
                                  " ",
                                  "\\t",
                                  "x",
                                  "{}",
                                  "\u2028"};
    std::mt19937 random(20260728);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        for (int i = length(random); i > 0; --i)
            text += QString::fromUtf8(pieces[pick(random)])
                        .replace(QStringLiteral("\\n"), QStringLiteral("\n"))
                        .replace(QStringLiteral("\\r"), QStringLiteral("\r"))
                        .replace(QStringLiteral("\\t"), QStringLiteral("\t"));
        ASSERT_EQ(ActionParser::stripControlFences(text), stripControlFencesByRescanning(text))
            << text.toStdString();
    }
}

TEST(ActionParserFence, StripPartialFence) {
    const TextCase cases[] = {
        {"open json block", "Hi\n```json\n{\"a\":", "Hi"},
        {"closed json block", "Hi\n```json\n{}\n```", "Hi\n```json\n{}\n```"},
        {"last json block open", "Hi\n```json\n{}\n```\nand ```json\n{", "Hi\n```json\n{}\n```\nand"},
        {"open tools block", "Hi ```rurez-tools", "Hi"},
        {"open actions block", "Hi\n\n```rurez-actions\n{\"actions\"", "Hi"},
        {"closed actions block, open json block", "```rurez-actions\n{}\n```\n```json\n{",
         "```rurez-actions\n{}\n```"},
        {"closing fence after CR LF does not close", "Hi\n```json\r\n{}\r\n```", "Hi"},
        {"other languages stay", "```python\nprint()", "```python\nprint()"},
        {"no opener: unchanged, not trimmed", "  Hi  \n", "  Hi  \n"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActionParser::stripPartialFence(q(c.text)), q(c.expected));
    }
}

TEST(ActionParserFence, SanitizeForPreview) {
    const TextCase cases[] = {
        {"control tag still arriving", "Hello ```rur", "Hello "},
        {"whole tag without line feed", "Hello\n```rurez-tools", "Hello"},
        {"tools tag arriving", "Hello ```rurez-t", "Hello "},
        {"tag that begins no control tag", "Hello ```rurez-x", "Hello ```rurez-x"},
        {"other language", "Hello ```py", "Hello ```py"},
        {"bare fence", "Hello ```", "Hello ```"},
        {"open actions block", "Hello\n```rurez-actions\n{\"act", "Hello"},
        {"closed actions block", "Hello\n```rurez-actions\n{}\n```", "Hello"},
        {"open json block", "Hello\n```json\n{\"a\"", "Hello"},
        {"closed json block", "Hello\n```json\n{}\n```", "Hello\n```json\n{}\n```"},
        {"plain text", "Plain text  ", "Plain text"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActionParser::sanitizeForPreview(q(c.text)), q(c.expected));
    }
}

TEST(ActionParserFence, StreamedControlBlockNeverShows) {
    const QString reply =
        q("Sure, I'll add that.\n```rurez-actions\n{\"actions\":[{\"type\":\"propose_reminder\","
          "\"proposalId\":\"milk\",\"title\":\"Buy milk\"}]}\n```");
    for (qsizetype n = 0; n <= reply.size(); ++n) {
        const QString shown = ActionParser::sanitizeForPreview(reply.left(n));
        SCOPED_TRACE(reply.left(n).toStdString());
        EXPECT_FALSE(shown.contains(QStringLiteral("rur")));
        EXPECT_FALSE(shown.contains(u'{'));
        EXPECT_TRUE(q("Sure, I'll add that.\n``").startsWith(shown) ||
                    shown == q("Sure, I'll add that.\n```"));
    }
}

} // namespace
