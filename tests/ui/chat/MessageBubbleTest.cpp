// Message bubbles: sides, fills and border in light and dark windows, the caption, literal text
// (wrapped inside a word too long for its line) and the typing cursor of the live bubble.
#include "ChatFixture.h"
#include "GuiThreadWatch.h"

#include "ui/chat/MessageBubble.h"
#include "ui/kit/RevizUvera.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace wobblefen::test {
namespace {

ChatMessage message(ChatMessage::Role role, const QString& text, bool hadImage = false) {
    return ChatMessage(QUuid::createUuid(), role, text, at("2025-03-07T09:30:00Z"), hadImage);
}

// A bubble in a window root of the given appearance, laid out at 360 wide.
struct Shown {
    std::unique_ptr<QWidget> root;
    MessageBubble* bubble;
};

Shown show(const ChatMessage& m, Appearance appearance, bool streaming = false, bool reduceMotion = false) {
    auto root = makeRoot(appearance, {360, 120});
    ThemeEnvironment::setReduceMotion(root.get(), reduceMotion);
    auto* layout = new QVBoxLayout(root.get());
    auto* bubble = new MessageBubble(m, streaming, root.get());
    layout->addWidget(bubble);
    layout->addStretch();
    root->show();
    root->layout()->activate();
    return {std::move(root), bubble};
}

TEST(MessageBubbleTest, TheUsersBubbleIsBlueOnTheTrailingSideInBothAppearances) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        Shown shown = show(message(ChatMessage::Role::user, QStringLiteral("Long, but good.")), appearance);
        MessageBubble& b = *shown.bubble;
        const QRect body = b.bubble()->geometry();
        EXPECT_GT(body.left(), b.width() / 2) << "the bubble sits on the trailing side";
        EXPECT_GE(body.left(), MessageBubble::kFarSideMinimum);
        const QImage image = render(*b.bubble());
        EXPECT_TRUE(near(pixel(image, 6, image.height() / 2), RevizUvera::markerBlue()));
        EXPECT_EQ(b.textView()->palette().color(QPalette::Text), QColor(Qt::white));
        EXPECT_EQ(b.accessibleName(), QStringLiteral("You said"));
    }
}

TEST(MessageBubbleTest, CompanionAndSystemBubblesAreCreamWithABorderAlsoInADarkWindow) {
    for (ChatMessage::Role role : {ChatMessage::Role::assistant, ChatMessage::Role::system}) {
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            Shown shown = show(message(role, QStringLiteral("How was the lecture?")), appearance);
            MessageBubble& b = *shown.bubble;
            const QRect body = b.bubble()->geometry();
            EXPECT_LT(body.right(), b.width() - MessageBubble::kFarSideMinimum) << "leading side";
            const QImage image = render(*b.bubble());
            const int midY = image.height() / 2;
            EXPECT_TRUE(near(pixel(image, 6, midY), RevizUvera::paperCream()));
            // The 1.5-pixel border at 0.18 ink sits on the left edge.
            const QColor edge = pixel(image, 0, midY);
            EXPECT_LT(edge.lightness(), RevizUvera::paperCream().lightness());
            EXPECT_EQ(b.accessibleName(), QStringLiteral("Your wobbler said"));
            // The caption under it follows the window.
            const QColor captionColour =
                b.caption()->findChild<QLabel*>()->palette().color(QPalette::WindowText);
            EXPECT_EQ(captionColour, RevizUvera::annotationOnBackground().resolve(appearance));
        }
    }
}

TEST(MessageBubbleTest, TextIsLiteralAndTheCaptionShowsTheCameraOnlyWithAScreenshot) {
    const QString markup = QStringLiteral("**bold** <b>[link](x)</b>");
    Shown plain = show(message(ChatMessage::Role::assistant, markup), Appearance::Light);
    EXPECT_EQ(plain.bubble->textView()->toPlainText(), markup);
    EXPECT_EQ(plain.bubble->textView()->document()->blockCount(), 1) << "no markup read into it";
    EXPECT_TRUE(plain.bubble->textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    const QList<QWidget*> plainCaption = plain.bubble->caption()->findChildren<QWidget*>();
    EXPECT_EQ(
        std::count_if(plainCaption.begin(), plainCaption.end(), [](QWidget* w) { return w->isVisible(); }),
        1);
    // 09:30 UTC is 10:30 in Berlin.
    EXPECT_EQ(plain.bubble->caption()->findChild<QLabel*>()->text(), QStringLiteral("10:30 AM"));

    Shown withImage =
        show(message(ChatMessage::Role::user, QStringLiteral("what is this?"), true), Appearance::Light);
    const QList<QWidget*> caption = withImage.bubble->caption()->findChildren<QWidget*>();
    EXPECT_EQ(std::count_if(caption.begin(), caption.end(), [](QWidget* w) { return w->isVisible(); }), 2);
    EXPECT_LT(caption[0]->x(), caption[1]->x()) << "the camera comes first";
}

TEST(MessageBubbleTest, TheLiveBubbleEndsWithACursorThatBlinksUnlessMotionIsReduced) {
    // On for the first 0.55 of each second.
    EXPECT_TRUE(MessageBubble::cursorVisible(1'700'000'000'000));
    EXPECT_TRUE(MessageBubble::cursorVisible(1'700'000'000'549));
    EXPECT_FALSE(MessageBubble::cursorVisible(1'700'000'000'550));
    EXPECT_FALSE(MessageBubble::cursorVisible(1'700'000'000'999));

    Shown still =
        show(message(ChatMessage::Role::assistant, QStringLiteral("a < b")), Appearance::Light, true, true);
    QTextEdit* text = still.bubble->textView();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("a < b") + MessageBubble::typingCursor());
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    EXPECT_EQ(cursor.charFormat().foreground().color(), RevizUvera::ink())
        << "never hidden under reduce motion";
    EXPECT_FALSE(still.bubble->findChild<QTimer*>()->isActive());

    Shown blinking = show(message(ChatMessage::Role::assistant, QString()), Appearance::Light, true, false);
    EXPECT_TRUE(blinking.bubble->findChild<QTimer*>()->isActive());
    EXPECT_EQ(blinking.bubble->findChild<QTimer*>()->interval(), 500);
    EXPECT_TRUE(blinking.bubble->textView()->toPlainText().contains(QStringLiteral("\u258C")));
    EXPECT_GT(blinking.bubble->bubble()->height(), 16) << "an empty text still has a bubble";
}

TEST(MessageBubbleTest, AWordTooLongForTheLineWrapsInsideItAndNothingIsCutOff) {
    const QString link = QStringLiteral("https://example.com/") + QString(140, u'a') + QStringLiteral("/end");
    const QString whole = QStringLiteral("see ") + link;
    for (ChatMessage::Role role : {ChatMessage::Role::user, ChatMessage::Role::assistant}) {
        Shown shown = show(message(role, whole), Appearance::Light);
        // Room for every line below it.
        shown.root->resize(360, 400);
        shown.root->layout()->activate();
        MessageBubble& b = *shown.bubble;
        QTextEdit* text = b.textView();
        EXPECT_EQ(text->toPlainText(), whole) << "shown and copied exactly as stored";
        // The bubble keeps to its row, and its text wraps inside the long word to several lines.
        EXPECT_LE(b.bubble()->geometry().right(), b.width());
        const int lineHeight = text->fontMetrics().height();
        EXPECT_GE(text->height(), 4 * lineHeight);
        const QTextLayout* layout = text->document()->begin().layout();
        ASSERT_GE(layout->lineCount(), 4);
        for (int i = 0; i < layout->lineCount(); ++i)
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), text->viewport()->width() + 0.5) << "line " << i;
        EXPECT_LE(text->document()->size().height(), text->height() + 0.5) << "the last line is cut off";
        EXPECT_LE(text->geometry().bottom(), b.bubble()->height());
    }
}

// The nested layouts take a change in turns, one level an event-loop pass.
void settleLayouts() {
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::processEvents();
}

// A bubble's layouts settled and all of its text in it (a long one fills in a slice at a time).
void settleBubble(MessageBubble& bubble) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble.showsWholeText(); }, 10'000));
    settleLayouts();
}

// `characters` of words without a line break.
QString paragraphOf(int characters) {
    static const QStringList words{QStringLiteral("the "), QStringLiteral("essay "),
                                   QStringLiteral("is due "), QStringLiteral("on Friday, "),
                                   QStringLiteral("lab. ")};
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += words[i % words.size()];
    return text.left(characters);
}

QString wordOf(int characters) {
    QString text;
    for (int i = 0; i < characters; ++i)
        text += QChar(u'a' + i % 26);
    return text;
}

TEST(MessageBubbleTest, ALiveBubbleGrownPieceByPieceLooksAsOneBuiltWithItsTextAtOnce) {
    // Each sequence is what the live bubble is given in turn; after each step it must match a
    // bubble made with that text: the same text, sizes and pixels. Reduce motion keeps the cursor
    // steady for the pixels.
    const QString longLine = QStringLiteral("https://example.com/") + QString(120, u'a');
    // Long paragraphs are shown in several blocks: grown in pieces, they are broken where the
    // whole text is, also when the break falls inside what was shown already.
    const QString paragraph = paragraphOf(9'000);
    const QString word = wordOf(9'000);
    const QList<QStringList> sequences{
        {QString(), QStringLiteral("Hel"), QStringLiteral("Hello"), QStringLiteral("Hello there, friend.")},
        {QStringLiteral("One\n"), QStringLiteral("One\nTwo"), QStringLiteral("One\nTwo\n\nThree")},
        // A CR LF pair split between two pieces is one line break.
        {QStringLiteral("a\r"), QStringLiteral("a\r\nb")},
        // A control tag arriving hides its fence for a while: the text shrinks, then grows again.
        {QStringLiteral("Here ```"), QStringLiteral("Here"), QStringLiteral("Here ```apple")},
        {QStringLiteral("see "), QStringLiteral("see ") + longLine, QStringLiteral("see ") + longLine + u'!'},
        {paragraph.left(3'000), paragraph.left(4'095), paragraph.left(4'200), paragraph,
         paragraph + QStringLiteral("\r"), paragraph + QStringLiteral("\r\nend")},
        {word.left(4'096), word.left(4'097), word, word + QStringLiteral("\n") + paragraph},
        // Cut back into a long paragraph and grown again.
        {paragraph, paragraph.left(4'100) + QStringLiteral(" ```"),
         paragraph.left(4'050) + QStringLiteral("xyz"), paragraph.left(6'000) + word},
    };
    // Both with room for every line, the longest too.
    const auto roomy = [](Shown shown) {
        shown.root->resize(360, 7000);
        settleLayouts();
        return shown;
    };
    for (const QStringList& texts : sequences) {
        Shown live =
            roomy(show(message(ChatMessage::Role::assistant, QString()), Appearance::Light, true, true));
        for (const QString& text : texts) {
            live.bubble->setMessage(message(ChatMessage::Role::assistant, text));
            settleBubble(*live.bubble);
            Shown fresh =
                roomy(show(message(ChatMessage::Role::assistant, text), Appearance::Light, true, true));
            settleBubble(*fresh.bubble);
            QTextEdit* grown = live.bubble->textView();
            QTextEdit* built = fresh.bubble->textView();
            const std::string step = text.toStdString();
            EXPECT_EQ(grown->toPlainText(), built->toPlainText()) << step;
            EXPECT_EQ(grown->document()->blockCount(), built->document()->blockCount()) << step;
            EXPECT_EQ(grown->sizeHint(), built->sizeHint()) << step;
            for (int width : {40, 120, 300})
                EXPECT_EQ(grown->heightForWidth(width), built->heightForWidth(width))
                    << step << " at " << width;
            EXPECT_EQ(live.bubble->bubble()->geometry(), fresh.bubble->bubble()->geometry()) << step;
            // Without the caret of whichever text has the focus.
            grown->clearFocus();
            built->clearFocus();
            EXPECT_EQ(render(*live.bubble), render(*fresh.bubble)) << step;
        }
        // Stored, it keeps the bubble and drops the cursor.
        const ChatMessage stored = message(ChatMessage::Role::assistant, texts.last());
        live.bubble->settle(stored);
        settleBubble(*live.bubble);
        Shown fresh = roomy(show(stored, Appearance::Light));
        settleBubble(*fresh.bubble);
        EXPECT_EQ(live.bubble->objectName(), QStringLiteral("messageBubble"));
        EXPECT_FALSE(live.bubble->findChild<QTimer*>());
        EXPECT_EQ(live.bubble->textView()->toPlainText(), fresh.bubble->textView()->toPlainText());
        EXPECT_EQ(live.bubble->bubble()->geometry(), fresh.bubble->bubble()->geometry());
        live.bubble->textView()->clearFocus();
        fresh.bubble->textView()->clearFocus();
        EXPECT_EQ(render(*live.bubble), render(*fresh.bubble)) << texts.last().toStdString();
    }
}

// What a user copies from a bubble: the stored text of the selection, whatever blocks it is shown
// in, without the typing cursor.
TEST(MessageBubbleTest, ACopyGivesTheStoredTextOfTheSelection) {
    const QString paragraph = paragraphOf(20'000);
    const QList<QString> texts{QStringLiteral("One\r\nTwo\rThree\nFour"), paragraph, wordOf(20'000),
                               paragraph + QStringLiteral("\r\n\r\n") + wordOf(9'000)};
    for (bool streaming : {false, true}) {
        for (const QString& text : texts) {
            Shown shown =
                show(message(ChatMessage::Role::assistant, text), Appearance::Light, streaming, true);
            settleBubble(*shown.bubble);
            QTextEdit* view = shown.bubble->textView();
            view->selectAll();
            QGuiApplication::clipboard()->clear();
            view->copy();
            EXPECT_TRUE(QGuiApplication::clipboard()->text() == text) << text.left(40).toStdString();
            // From inside the third display block to the end: the same stretch of the stored text.
            QTextCursor selection(view->document());
            const QTextBlock third = view->document()->findBlockByNumber(2);
            selection.setPosition(third.position() + 7);
            selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            view->setTextCursor(selection);
            view->copy();
            const QString tail = QGuiApplication::clipboard()->text();
            EXPECT_TRUE(text.endsWith(tail)) << text.left(40).toStdString();
            EXPECT_GT(tail.size(), 0);
        }
    }
}

// A long text fills in a slice at a time, and a new width empties the shown document to fill it
// again: select all and copy, and a copy of a selection that runs to the end of what is shown,
// take the text not shown yet too; a selection made before a new width copies the same stretch
// after it; a selection within what is shown copies just that; a selection the reader makes
// anew replaces a kept one. Through the keys, as a reader copies.
TEST(MessageBubbleTest, SelectionsAndCopiesTakeTextNotYetShown) {
    QString rightToLeft;
    while (rightToLeft.size() < 300'000)
        rightToLeft += QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42 ");
    QString paragraphs;
    while (paragraphs.size() < 300'000)
        paragraphs += paragraphOf(900) + QStringLiteral("\n\n");
    const QString emoji =
        QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA").repeated(30'000);
    QString line;
    while (line.size() < 300'000)
        line += QStringLiteral("id=4711,score=12.5;");
    const struct {
        const char* name;
        QString text;
    } cases[] = {{"paragraphs", paragraphs},    {"one paragraph", paragraphOf(300'000)}, {"one line", line},
                 {"one word", wordOf(300'000)}, {"right to left", rightToLeft},          {"emoji", emoji}};
    const auto copy = [](QTextEdit* view) {
        QGuiApplication::clipboard()->setText(QStringLiteral("nothing copied"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    };
    const auto select = [](QTextEdit* view, int from, int to) {
        QTextCursor selection(view->document());
        selection.setPosition(from);
        selection.setPosition(to, QTextCursor::KeepAnchor);
        view->setTextCursor(selection);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString& text = c.text;
        Shown shown = show(message(ChatMessage::Role::assistant, QStringLiteral("x")), Appearance::Light);
        shown.root->resize(360, 400);
        settleLayouts();
        QTextEdit* view = shown.bubble->textView();
        view->setFocus();

        // Just given: the first slice is in.
        shown.bubble->setMessage(message(ChatMessage::Role::assistant, text));
        ASSERT_FALSE(shown.bubble->showsWholeText());
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        EXPECT_TRUE(copy(view) == text) << "select all and copy while the text fills in";
        const int shownEnd = view->document()->characterCount() - 1;
        select(view, 100, shownEnd);
        EXPECT_TRUE(copy(view) == text.mid(100)) << "a selection to the end of what is shown";
        select(view, 100, 200);
        EXPECT_TRUE(copy(view) == text.mid(100, 100)) << "a selection within what is shown";

        // Shown whole, then a new width: the shown document is filled again from nothing.
        settleBubble(*shown.bubble);
        const int wholeEnd = view->document()->characterCount() - 1;
        select(view, wholeEnd / 3, 2 * wholeEnd / 3);
        const QString middle = copy(view);
        ASSERT_GT(middle.size(), text.size() / 4);
        shown.root->resize(460, 400);
        shown.root->layout()->activate();
        ASSERT_FALSE(shown.bubble->showsWholeText()) << "the new width did not empty the shown text";
        EXPECT_TRUE(copy(view) == middle) << "a selection made before the new width";
        QCoreApplication::processEvents();
        EXPECT_TRUE(copy(view) == middle) << "a selection made before the new width, while filled again";
        // The reader selects anew: that selection counts.
        select(view, 0, 3);
        EXPECT_TRUE(copy(view) == text.left(3));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        EXPECT_TRUE(copy(view) == text) << "select all and copy while filled again";
        shown.root->resize(360, 400);
        shown.root->layout()->activate();
        // Where the text is not shown yet.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(20, view->viewport()->height() / 2));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        EXPECT_TRUE(copy(view) == text) << "a click, select all and copy right after a new width";
        settleBubble(*shown.bubble);
        EXPECT_TRUE(copy(view) == text) << "once shown whole again";
        EXPECT_EQ(view->textCursor().selectionEnd() - view->textCursor().selectionStart(),
                  view->document()->characterCount() - 1);
    }
}

// The shown text of a bubble, block by block, without the typing cursor.
QStringList shownBlocks(const MessageBubble& bubble) {
    QStringList blocks;
    for (QTextBlock block = bubble.textView()->document()->begin(); block.isValid(); block = block.next())
        blocks << block.text();
    if (bubble.isStreaming() && !blocks.isEmpty() && blocks.last().endsWith(MessageBubble::typingCursor()))
        blocks.last().chop(MessageBubble::typingCursor().size());
    return blocks;
}

// A text given to a bubble whole and one grown piece by piece, cut anywhere.
enum class Arrival { whole, pieces };

// The bubble showing `text` as it arrives, settled.
Shown arrived(const QString& text, Arrival arrival) {
    if (arrival == Arrival::whole) {
        Shown shown = show(message(ChatMessage::Role::assistant, text), Appearance::Light);
        settleBubble(*shown.bubble);
        return shown;
    }
    Shown shown = show(message(ChatMessage::Role::assistant, QString()), Appearance::Light, true, true);
    // A few words at a time: each piece lays the last block out again, and hundreds of them cost
    // seconds on a busy machine.
    for (qsizetype size = 0; size < text.size();) {
        size = std::min(text.size(), size + 97 + size % 31);
        shown.bubble->setMessage(message(ChatMessage::Role::assistant, text.left(size)));
        // Now and then a piece is laid out before the next comes.
        if (size % 3 == 0)
            settleBubble(*shown.bubble);
    }
    settleBubble(*shown.bubble);
    return shown;
}

// A paragraph too long for one display block is broken between graphemes: never inside an emoji
// sequence, a flag, a syllable of conjoining jamo or a letter with its marks (in and outside the
// first plane), wherever the length falls inside one, whether the text comes whole or in pieces cut
// anywhere around the break, even inside the grapheme. The words before it leave no space near the
// block's end to break after; ordinary words before those keep the layout cheap.
TEST(MessageBubbleTest, ALongParagraphIsBrokenIntoBlocksBetweenGraphemes) {
    struct Shape {
        const char* name;
        QString grapheme;
        // What stands before it: a word (no space to break after) or a space.
        bool afterSpace = false;
    };
    const QList<Shape> shapes{
        {"a family (emoji joined by ZWJ)",
         QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
        {"a flag among flags",
         QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5")},
        {"a waving hand with a skin tone", QStringLiteral("\U0001F44B\U0001F3FD")},
        {"a Hangul syllable of conjoining jamo", QStringLiteral("\u1112\u1161\u11AB")},
        {"a letter with marks outside the first plane", QStringLiteral("e\U00010A0D\U0001D167")},
        {"a letter with marks", QStringLiteral("e\u0301\u0323")},
        {"a mark on a space", QStringLiteral(" \u0301\u0301x"), true},
    };
    constexpr int kBlock = 4096;
    // Longer than the look-back for a space before the block's end.
    constexpr int kWord = 400;
    const auto check = [](const MessageBubble& bubble, const QString& text) {
        const QStringList blocks = shownBlocks(bubble);
        ASSERT_GE(blocks.size(), 2) << "a paragraph longer than a block is broken";
        EXPECT_TRUE(blocks.join(QString()) == text) << "the blocks hold the text, whole";
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype position = 0;
        for (int i = 0; i + 1 < blocks.size(); ++i) {
            position += blocks[i].size();
            graphemes.setPosition(position);
            EXPECT_TRUE(graphemes.isAtBoundary()) << "a block ends inside a grapheme at " << position;
        }
    };
    for (const Shape& shape : shapes) {
        // The longest block's end at each place inside the grapheme (a flag run: inside each flag).
        for (int inside = 1; inside < shape.grapheme.size(); ++inside) {
            QString text = paragraphOf(kBlock - kWord) + wordOf(kWord - inside);
            if (shape.afterSpace)
                text = paragraphOf(kBlock - kWord) + wordOf(kWord - inside - 1) + u' ';
            text += shape.grapheme + wordOf(60);
            const std::string where =
                std::string(shape.name) + ", the block's end " + std::to_string(inside) + " into it";
            {
                SCOPED_TRACE(where + ", whole");
                Shown shown = arrived(text, Arrival::whole);
                check(*shown.bubble, text);
            }
            // Streamed: whole up to shortly before the break, then in pieces of a few characters,
            // some laid out before the next comes, so that the length at which the break is placed
            // and what is shown by then fall everywhere around and inside the grapheme.
            for (int piece : {1, 5}) {
                SCOPED_TRACE(where + ", in pieces of " + std::to_string(piece));
                Shown shown =
                    show(message(ChatMessage::Role::assistant, QString()), Appearance::Light, true, true);
                qsizetype size = kBlock - 16;
                shown.bubble->setMessage(message(ChatMessage::Role::assistant, text.left(size)));
                settleBubble(*shown.bubble);
                while (size < kBlock + 14) {
                    size += piece;
                    shown.bubble->setMessage(message(ChatMessage::Role::assistant, text.left(size)));
                    if (size % 3 == 0)
                        settleBubble(*shown.bubble);
                }
                shown.bubble->setMessage(message(ChatMessage::Role::assistant, text));
                settleBubble(*shown.bubble);
                check(*shown.bubble, text);
            }
        }
    }
}

// Right-to-left words where a long paragraph is broken leave its blocks in the paragraph's
// direction, and a paragraph of its own after it keeps its own, also once the text is put in again
// at a new width.
TEST(MessageBubbleTest, EveryBlockOfALongParagraphKeepsTheParagraphsDirection) {
    const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ");
    const QString arabic =
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ");
    // A paragraph of `words` with `others` from about each block's end on, for a while.
    const auto paragraph = [](const QString& words, const QString& others, int characters) {
        QString text;
        while (text.size() < characters) {
            const bool nearABreak = text.size() % 4096 > 3900;
            text += nearABreak ? others : words;
        }
        return text;
    };
    const QString english = QStringLiteral("the essay is due on Friday ");
    struct Shape {
        const char* name;
        QString text;
        // The direction of each paragraph, in order.
        QList<Qt::LayoutDirection> directions;
    };
    const QList<Shape> shapes{
        {"English with Hebrew at the breaks",
         paragraph(english, hebrew, 13'000) + QStringLiteral("the end of it."),
         {Qt::LeftToRight}},
        {"English with Arabic at the breaks",
         paragraph(english, arabic, 13'000) + QStringLiteral("the end of it."),
         {Qt::LeftToRight}},
        {"Hebrew with English at the breaks", paragraph(hebrew, english, 13'000), {Qt::RightToLeft}},
        {"Arabic with English at the breaks, then an English paragraph",
         paragraph(arabic, english, 9'000) + u'\n' + paragraph(english, arabic, 9'000),
         {Qt::RightToLeft, Qt::LeftToRight}},
        // A character past the basic plane before the first strong one is read as one character.
        {"an emoji, then Arabic with English at the breaks",
         QStringLiteral("\U0001F600 ") + paragraph(arabic, english, 13'000),
         {Qt::RightToLeft}},
        {"a mathematical digit, then Hebrew with English at the breaks",
         QStringLiteral("\U0001D7CE ") + paragraph(hebrew, english, 13'000),
         {Qt::RightToLeft}},
        {"a Phoenician letter, then English with Hebrew at the breaks",
         QStringLiteral("\U00010900 ") + paragraph(english, hebrew, 13'000),
         {Qt::RightToLeft}},
        {"an emoji, then English with Arabic at the breaks",
         QStringLiteral("\U0001F600 ") + paragraph(english, arabic, 13'000),
         {Qt::LeftToRight}},
        {"long enough to be put in again at a new width",
         paragraph(english, hebrew, 30'000) + u'\n' + paragraph(hebrew, english, 20'000),
         {Qt::LeftToRight, Qt::RightToLeft}},
    };
    for (const Shape& shape : shapes) {
        for (Arrival arrival : {Arrival::whole, Arrival::pieces}) {
            SCOPED_TRACE(std::string(shape.name) + (arrival == Arrival::whole ? ", whole" : ", in pieces"));
            Shown shown = arrived(shape.text, arrival);
            for (int width : {0, 300}) {
                if (width) {
                    shown.root->resize(width, shown.root->height());
                    settleBubble(*shown.bubble);
                }
                const QTextDocument* document = shown.bubble->textView()->document();
                ASSERT_GT(document->blockCount(), 3) << "broken into blocks";
                int paragraph = 0;
                qsizetype position = 0;
                for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                    ASSERT_LT(paragraph, shape.directions.size());
                    EXPECT_EQ(block.textDirection(), shape.directions[paragraph])
                        << "block " << block.blockNumber() << " of paragraph " << paragraph << " at width "
                        << width << ": " << block.text().left(20).toStdString();
                    // A paragraph ends where the stored text breaks a line.
                    position += block.text().size();
                    if (position < shape.text.size() && shape.text.at(position) == u'\n') {
                        ++paragraph;
                        ++position;
                    }
                }
            }
        }
    }
}

// The longest the event loop goes without serving a 5 ms timer until `done`.
template <typename Done> qint64 longestGapUntil(Done done, int timeoutMs) {
    return longestStall([] {}, std::function<bool()>(done), timeoutMs);
}

// A long text of any shape fills its bubble a slice at a time, the window answering in between,
// whether it comes to a new bubble or all at once to a live one.
TEST(MessageBubbleTest, ALongTextFillsInWithTheWindowAnswering) {
    QString line;
    while (line.size() < 300'000)
        line += QStringLiteral("id=4711,score=12.5;");
    for (const QString& text : {wordOf(300'000), paragraphOf(300'000), line}) {
        for (bool streaming : {false, true}) {
            Shown shown =
                show(message(ChatMessage::Role::assistant, streaming ? QString() : QStringLiteral("x")),
                     Appearance::Light, streaming, true);
            shown.root->resize(360, 400);
            settleLayouts();
            QElapsedTimer filling;
            filling.start();
            shown.bubble->setMessage(message(ChatMessage::Role::assistant, text));
            const qint64 firstSlice = filling.elapsed();
            const qint64 gap = longestGapUntil([&] { return shown.bubble->showsWholeText(); }, 60'000);
            ASSERT_TRUE(shown.bubble->showsWholeText());
            // A slice is a few milliseconds; a second leaves a busy two-core machine room. Before, the text
            // was laid out whole at once: seconds.
            EXPECT_LT(std::max(firstSlice, gap), 1000)
                << "the window went " << std::max(firstSlice, gap) << " ms without answering";
            settleLayouts();
            EXPECT_GT(shown.bubble->textView()->heightForWidth(300),
                      100 * shown.bubble->fontMetrics().height());
        }
    }
}

// The cursor's blink restyles the end of the text only: a long text blinks as cheaply as a short one.
TEST(MessageBubbleTest, TheCursorsBlinkCostsNothingThatGrowsWithTheText) {
    for (const QString& text : {wordOf(200'000), paragraphOf(200'000)}) {
        Shown live = show(message(ChatMessage::Role::assistant, text), Appearance::Light, true, false);
        settleBubble(*live.bubble);
        auto* blink = live.bubble->findChild<QTimer*>();
        ASSERT_TRUE(blink && blink->isActive());
        QSignalSpy blinks(blink, &QTimer::timeout);
        // Over three blinks.
        const qint64 longest = longestGapUntil([] { return false; }, 3 * 500 + 100);
        EXPECT_GE(blinks.count(), 2);
        // A wide margin for a busy machine; laying the text out again took seconds.
        EXPECT_LT(longest, 1000) << "a blink held the window " << longest << " ms";
    }
}

} // namespace
} // namespace wobblefen::test

namespace wobblefen::test {
namespace {

// A long text fills in while its window shows, and waits while the window is hidden (a closed
// panel): once hidden, the rest of the text costs nothing until the window shows again, and then it
// all comes in. Once a closed panel went on laying out every text it held, for seconds.
TEST(MessageBubbleTest, ALongTextFillsInOnlyWhileItsWindowShows) {
    QString text;
    while (text.size() < 2'000'000)
        text += QStringLiteral("the essay is due on Friday, and bio lab. ");
    Shown shown = show(message(ChatMessage::Role::assistant, text), Appearance::Light);
    ASSERT_FALSE(shown.bubble->showsWholeText()) << "laid out at once";
    shown.root->hide();
    // Every turn that was waiting has come and gone.
    QTest::qWait(300);
    EXPECT_FALSE(shown.bubble->showsWholeText()) << "filled in while hidden";
    const auto* view = shown.bubble->textView();
    const int hiddenLength = view->document()->characterCount();
    QTest::qWait(300);
    EXPECT_EQ(view->document()->characterCount(), hiddenLength);
    shown.root->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.bubble->showsWholeText(); }, 60'000));
}

} // namespace
} // namespace wobblefen::test
