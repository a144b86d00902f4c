// The real program on an X server (Xvfb and openbox), its chat talking to the test's own model
// service. A reply of a million characters, of every shape (many paragraphs, one paragraph, one
// line, one word, right to left, emoji): a click in its bubble, select all and copy at once after
// it is stored, while its text is still being laid out, and again just after the panel was made
// wider, while it is put in again at the new width, give the whole reply. Before, the copy
// silently gave the prefix laid out so far.
#include "RealChat.h"
#include "support/FakeModelServer.h"
#include "support/ReplyPieces.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace wobblefen::test;

namespace {

enum class CopiedShape { paragraphs, paragraph, line, word, rightToLeft, emoji };

const char* copiedShapeName(CopiedShape shape) {
    static const char* const names[] = {"ManyParagraphs", "OneParagraph", "OneLine",
                                        "OneWord",        "RightToLeft",  "Emoji"};
    return names[int(shape)];
}

// A reply of about a million characters of `shape`.
QString replyOf(CopiedShape shape) {
    constexpr int kCharacters = 1'000'000;
    switch (shape) {
    case CopiedShape::paragraphs:
        return replyPieces(ReplyShape::paragraphs, kCharacters).join(QString());
    case CopiedShape::paragraph:
        return replyPieces(ReplyShape::paragraph, kCharacters).join(QString());
    case CopiedShape::line:
        return replyPieces(ReplyShape::line, kCharacters).join(QString());
    case CopiedShape::word:
        return replyPieces(ReplyShape::word, kCharacters).join(QString());
    case CopiedShape::rightToLeft:
        break;
    case CopiedShape::emoji:
        // Family sequences, flags and skin tones, no space: a word of graphemes of many units.
        return QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F1E9\U0001F1EA"
                              "\U0001F44B\U0001F3FD\u2764\uFE0F")
            .repeated(kCharacters / 19 + 1);
    }
    // Hebrew sentences in paragraphs, with a Latin word and digits among them.
    QString text;
    for (int i = 0; text.size() < kCharacters; ++i)
        text += i % 120 == 119 ? QStringLiteral("\n\n")
                               : QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD Qt 42 ");
    return text.trimmed();
}

class ChatCopyX11Test : public ::testing::TestWithParam<CopiedShape> {
protected:
    // Takes the clipboard for this program, so that the next copy shows as a change.
    void markClipboard(int round) {
        marker = QStringLiteral("not copied yet %1").arg(round);
        QGuiApplication::clipboard()->setText(marker);
    }
    // What the program copied after the last mark. A read made just as the program takes the
    // clipboard over can come back empty while the program holds the whole text, and no copy of
    // a reply is empty: only a text is taken.
    QString copied() {
        QString text;
        QTest::qWaitFor(
            [&] {
                text = QGuiApplication::clipboard()->text();
                return text != marker && !text.isEmpty();
            },
            20000);
        return text == marker ? QString() : text;
    }

    QString marker;
};

// Whether `copied` is `whole`, told briefly when it is not.
::testing::AssertionResult isWhole(const QString& copied, const QString& whole) {
    if (copied == whole)
        return ::testing::AssertionSuccess();
    const bool prefix = whole.startsWith(copied);
    return ::testing::AssertionFailure() << "copied " << copied.size() << " of " << whole.size()
                                         << " characters" << (prefix ? ", a prefix" : "");
}

TEST_P(ChatCopyX11Test, SelectAllAndCopyTakeTheWholeReplyWhenever) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The reply is stored trimmed.
    const QString whole = replyOf(GetParam()).trimmed();
    FakeModelServer model;
    model.replyStream(SseTranscript().text(whole).done());
    RealChat chat;
    ASSERT_TRUE(chat.open(model.baseURL()));
    const QRect frame = chat.frame();
    // In the reply's bubble, which fills the transcript once it is in: left of the middle, right
    // of the docked mascot, well above the field.
    const QPoint inTheReply(frame.x() + frame.width() / 2 - 20, frame.y() + frame.height() / 3);

    chat.send(QStringLiteral("tell me everything"));
    ASSERT_TRUE(chat.waitForReplies(1, 60000))
        << "no reply stored; " << chat.sent().size() << " messages sent, " << model.requests().size()
        << " requests to the model";
    ASSERT_TRUE(chat.replies().value(0) == whole) << "the stored reply is not the one sent";

    // At once after the store, while the bubble still fills in.
    markClipboard(1);
    RealChat::pointer(inTheReply, {QStringLiteral("click"), QStringLiteral("1")});
    RealChat::key(QStringLiteral("ctrl+a"));
    RealChat::key(QStringLiteral("ctrl+c"));
    EXPECT_TRUE(isWhole(copied(), whole)) << "select all and copy right after the store";

    // 50 ms after the panel was made 200 px wider, while the bubble is put in again at its new
    // width. The click above left the keyboard in the bubble, and a resize keeps it there: a click
    // now could land anywhere in a transcript whose layout is changing.
    markClipboard(2);
    const int wider = frame.width() + 200;
    run({QStringLiteral("xdotool"), QStringLiteral("windowsize"), chat.panel(), QString::number(wider),
         QString::number(frame.height())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.frame().width() == wider; }, 20000))
        << "the panel is " << chat.frame().width() << " px wide, not " << wider;
    QTest::qWait(50);
    ASSERT_EQ(run({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus")}), chat.panel())
        << "the panel lost the focus";
    RealChat::key(QStringLiteral("ctrl+a"));
    RealChat::key(QStringLiteral("ctrl+c"));
    EXPECT_TRUE(isWhole(copied(), whole)) << "select all and copy right after the panel was widened";

    EXPECT_TRUE(chat.isRunning());
}

INSTANTIATE_TEST_SUITE_P(EveryShape, ChatCopyX11Test,
                         ::testing::Values(CopiedShape::paragraphs, CopiedShape::paragraph, CopiedShape::line,
                                           CopiedShape::word, CopiedShape::rightToLeft, CopiedShape::emoji),
                         [](const ::testing::TestParamInfo<CopiedShape>& info) {
                             return copiedShapeName(info.param);
                         });

} // namespace
