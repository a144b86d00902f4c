// Long replies through the chat panel, sent from its input field to a loopback model service:
// whatever their shape (many paragraphs, one paragraph, one line, one word), length and pace (as
// fast as the service goes, or streamed over seconds), the window keeps answering while they
// stream, the reply is stored whole, copying it gives back its own text, and the transcript ends
// at the reply's end.
#include "ChatFixture.h"
#include "GuiThreadWatch.h"
#include "FakeChatPanelSource.h"

#include "support/FakeMonotonicClock.h"
#include "support/ReplyPieces.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QWheelEvent>

namespace wobblefen::test {
namespace {

using namespace Qt::StringLiterals;

enum class ReplyPace { burst, streamed };

const char* shapeName(ReplyShape shape) {
    switch (shape) {
    case ReplyShape::paragraphs:
        return "paragraphs";
    case ReplyShape::paragraph:
        return "one paragraph";
    case ReplyShape::line:
        return "one line";
    case ReplyShape::word:
        return "one word";
    }
    return "";
}

QStringList replyPiecesEndingOnAWord(ReplyShape shape, int characters) {
    QStringList pieces = replyPieces(shape, characters);
    // Ends on a word: the stored reply is trimmed.
    pieces << QStringLiteral("Done.");
    return pieces;
}

// The reply as the service sends it: as fast as it goes (in writes of a few hundred pieces, or
// all in one piece), or spread over about `overMs`.
SseTranscript replyTranscript(const QStringList& pieces, bool onePiece, ReplyPace pace, int overMs) {
    SseTranscript transcript;
    if (onePiece) {
        transcript.text(pieces.join(QString()));
    } else {
        const int writes = pace == ReplyPace::burst ? std::max(1, int(pieces.size()) / 200) : 40;
        const int perWrite = std::max(1, int(pieces.size()) / writes);
        for (int i = 0; i < pieces.size(); ++i) {
            transcript.text(pieces[i]);
            if (i % perWrite == perWrite - 1)
                transcript.pause(pace == ReplyPace::burst ? 0 : overMs / writes);
        }
    }
    return transcript.done();
}

class LongReplyTest : public ChatWidgetsTest {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        model = std::make_unique<ChatOverlayModel>(scheduler);
        view = std::make_unique<ChatOverlayView>(*coordinator, source, *model, animationClock);
        ThemeEnvironment::setAppearance(view.get(), Appearance::Light);
        view->resize(420, 640);
        view->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        view.reset();
        ChatWidgetsTest::TearDown();
    }

    ChatView& transcript() const { return *view->chatView(); }

    // Turns the mouse wheel over the middle of the transcript by `clicks` (up when positive), as a
    // reader does (the bubble under the pointer passes the wheel on to the transcript's viewport).
    void wheel(int clicks) {
        QWidget* viewport = transcript().transcript()->viewport();
        const QPoint middle(viewport->width() / 2, viewport->height() / 2);
        for (int i = 0; i < std::abs(clicks); ++i) {
            QWheelEvent event(middle, viewport->mapToGlobal(middle), QPoint(),
                              QPoint(0, clicks > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
            QCoreApplication::processEvents();
        }
    }

    // Types `text` into the panel's field and presses Return.
    void send(const QString& text) {
        auto* editor = view->findChild<ChatTextEditor*>();
        ASSERT_TRUE(editor);
        editor->setFocus();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    // Runs the event loop until `done` (or `timeoutMs`), and gives the longest time it went without
    // serving a 5 ms timer meanwhile: the longest the window could not answer.
    template <typename Done> static qint64 longestStallUntil(Done done, int timeoutMs) {
        return longestStall([] {}, std::function<bool()>(done), timeoutMs);
    }

    FakeChatPanelSource source;
    FakeMonotonicClock animationClock;
    std::unique_ptr<ChatOverlayModel> model;
    std::unique_ptr<ChatOverlayView> view;
};

// The text a user gets by selecting the bubble's text from `from` to `to` (document positions)
// and copying it.
QString copied(QTextEdit* text, int from, int to) {
    QTextCursor selection(text->document());
    selection.setPosition(from);
    selection.setPosition(to, QTextCursor::KeepAnchor);
    text->setTextCursor(selection);
    QGuiApplication::clipboard()->clear();
    text->copy();
    return QGuiApplication::clipboard()->text();
}

TEST_F(LongReplyTest, EveryShapeOfLongReplyStreamsWithTheWindowAnsweringAndIsStoredAndCopiedWhole) {
    // Reading a burst of 200,000 characters alone holds the window a few hundred milliseconds on
    // a busy machine, whatever the panel does (the bubbles' own share is timed in
    // MessageBubbleTest); before, one paragraph of 50,000 characters streamed held it 7 s and one
    // line of 200,000 over a minute.
    constexpr qint64 kLongestStallMs = 2500;
    struct Case {
        ReplyShape shape;
        int characters;
        bool onePiece;
        ReplyPace pace;
    };
    const QList<Case> cases{
        {ReplyShape::paragraphs, 200'000, false, ReplyPace::burst},
        {ReplyShape::paragraph, 50'000, false, ReplyPace::streamed},
        {ReplyShape::paragraph, 200'000, false, ReplyPace::burst},
        {ReplyShape::paragraph, 200'000, true, ReplyPace::burst},
        {ReplyShape::line, 200'000, false, ReplyPace::streamed},
        {ReplyShape::line, 200'000, true, ReplyPace::burst},
        {ReplyShape::word, 200'000, false, ReplyPace::burst},
        {ReplyShape::word, 1'000'000, true, ReplyPace::burst},
    };
    for (const Case& c : cases) {
        const QStringList pieces = replyPiecesEndingOnAWord(c.shape, c.characters);
        const QString whole = pieces.join(QString());
        const std::string what =
            QStringLiteral("%1 of %2 characters, %3, %4")
                .arg(QString::fromLatin1(shapeName(c.shape)))
                .arg(whole.size())
                .arg(c.onePiece ? u"in one piece"_s : u"in many pieces"_s)
                .arg(c.pace == ReplyPace::burst ? u"as fast as it goes"_s : u"streamed"_s)
                .toStdString();
        SCOPED_TRACE(what);
        server.replyStream(replyTranscript(pieces, c.onePiece, c.pace, 2000));
        const qsizetype before = chat().messages().size();
        send(QStringLiteral("tell me everything"));

        const qint64 stall = longestStallUntil(
            [&] {
                const QList<MessageBubble*> bubbles = transcript().bubbles();
                return !chat().isBusy() && !bubbles.isEmpty() && bubbles.last()->message().text == whole &&
                       bubbles.last()->showsWholeText();
            },
            120'000);
        EXPECT_LT(stall, kLongestStallMs) << "the window went " << stall << " ms without answering";
        ASSERT_FALSE(chat().isBusy()) << "the reply is still streaming";
        ASSERT_EQ(chat().messages().size(), before + 2);
        EXPECT_TRUE(chat().messages().last().text == whole) << "the stored reply is whole";

        // The transcript rests at the reply's end.
        QTest::qWait(ChatTranscriptScroll::kScrollAnimationMs + 300);
        QScrollBar* bar = transcript().transcript()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum()) << "the transcript rests away from its end";

        MessageBubble* shown = transcript().bubbles().last();
        ASSERT_TRUE(shown->message().text == whole);
        QTextEdit* text = shown->textView();
        const int end = text->document()->characterCount() - 1;
        EXPECT_TRUE(copied(text, 0, end) == whole) << "copying all of it gives back the reply";
        // A stretch from inside the reply gives back that stretch, as it is in the reply.
        const QString middle = copied(text, end / 3, 2 * end / 3);
        EXPECT_GT(middle.size(), end / 3 - end / 1000 - 2);
        EXPECT_TRUE(whole.contains(middle)) << "copied a text that is not in the reply";
    }
}

TEST_F(LongReplyTest, OnceAReplyIsStoredTheTranscriptRestsAtItsEndWhateverItsPace) {
    struct Case {
        int characters;
        ReplyPace pace;
    };
    // The first reply comes to an empty transcript, the others after it.
    const QList<Case> cases{{2'000, ReplyPace::burst},    {10'000, ReplyPace::burst},
                            {2'000, ReplyPace::streamed}, {10'000, ReplyPace::streamed},
                            {2'000, ReplyPace::burst},    {10'000, ReplyPace::burst}};
    QScrollBar* bar = transcript().transcript()->verticalScrollBar();
    for (const Case& c : cases) {
        const QStringList pieces = replyPiecesEndingOnAWord(ReplyShape::paragraphs, c.characters);
        const QString whole = pieces.join(QString());
        SCOPED_TRACE(QStringLiteral("%1 characters %2")
                         .arg(whole.size())
                         .arg(c.pace == ReplyPace::burst ? u"as fast as it goes"_s : u"streamed over 3 s"_s)
                         .toStdString());
        server.replyStream(replyTranscript(pieces, false, c.pace, 3000));
        send(QStringLiteral("and the rest?"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QList<MessageBubble*> bubbles = transcript().bubbles();
                return !chat().isBusy() && !bubbles.isEmpty() && bubbles.last()->message().text == whole;
            },
            20'000));
        // Past the scroll's animation and whatever the layout does after it.
        QTest::qWait(ChatTranscriptScroll::kScrollAnimationMs + 600);
        ASSERT_GT(bar->maximum(), 0) << "a reply longer than the panel";
        EXPECT_EQ(bar->value(), bar->maximum()) << "the transcript rests away from its end";
        QWidget* end = transcript().endMarker();
        const int endInView = end->mapTo(transcript().transcript()->viewport(), QPoint(0, 0)).y();
        EXPECT_LE(endInView, transcript().transcript()->viewport()->height()) << "the end is out of sight";
    }
}

// A reader who scrolls up while a reply streams stays where they put it, also when the reply is
// stored; back at the end, the transcript follows the reply again.
TEST_F(LongReplyTest, AReaderWhoScrollsUpIsLeftThereWhileAReplyStreamsAndFollowedAgainFromTheEnd) {
    QScrollBar* bar = transcript().transcript()->verticalScrollBar();
    const int page = transcript().transcript()->viewport()->height();
    const auto streamed = [&](int characters, int overMs) {
        const QStringList pieces = replyPiecesEndingOnAWord(ReplyShape::paragraphs, characters);
        server.replyStream(replyTranscript(pieces, false, ReplyPace::streamed, overMs));
        send(QStringLiteral("tell me everything"));
        return pieces.join(QString());
    };
    // Back at the end of what has come so far, by the wheel.
    const auto backToTheEnd = [&] {
        for (int i = 0; i < 400 && bar->value() < bar->maximum(); ++i)
            wheel(-1);
    };

    // Away while it streams, then back to the end for the rest of it.
    const QString first = streamed(40'000, 8000);
    // Followed from the start: at the end between two pieces.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bar->maximum() > 3 * page && bar->value() == bar->maximum(); }, 10'000));
    wheel(15);
    const int readingAt = bar->value();
    ASSERT_LT(readingAt, bar->maximum() - page / 2);
    const int grownFrom = bar->maximum();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > grownFrom + page; }, 10'000))
        << "the reply did not grow meanwhile";
    QTest::qWait(600);
    ASSERT_TRUE(chat().isBusy()) << "a reply too short for the test";
    EXPECT_EQ(bar->value(), readingAt) << "the reader was pulled away from where they were reading";
    backToTheEnd();
    ASSERT_EQ(bar->value(), bar->maximum());
    const int backAt = bar->maximum();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > backAt + page; }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 1000))
        << "back at the end, the reply is not followed";
    waitForTurn();
    ASSERT_TRUE(chat().messages().last().text == first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 2000))
        << "the stored reply does not end in view";
    const int firstEnd = bar->maximum();

    // Away until it is stored: the stored reply leaves the reader where they are too.
    const QString second = streamed(20'000, 3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > firstEnd + 2 * page; }, 10'000));
    wheel(10);
    const int stillAt = bar->value();
    ASSERT_LT(stillAt, bar->maximum());
    waitForTurn();
    ASSERT_TRUE(chat().messages().last().text == second);
    QTest::qWait(ChatTranscriptScroll::kScrollAnimationMs + 300);
    EXPECT_EQ(bar->value(), stillAt) << "the stored reply pulled the reader to the end";
}

} // namespace
} // namespace wobblefen::test
