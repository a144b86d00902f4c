// The chat input: what Return sends, line breaks, the height of the field, focus, the border and
// the stop button.
#include "ChatFixture.h"

#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/kit/RevizUvera.h"

#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTimer>
#include <QToolButton>

namespace wobblefen::test {
namespace {

class ChatInputViewTest : public ChatWidgetsTest {
protected:
    std::unique_ptr<QWidget> showInput(Appearance appearance = Appearance::Light) {
        auto root = makeRoot(appearance, {400, 110});
        input = new ChatInputView(*coordinator, 1, root.get());
        input->resize(root->size());
        root->show();
        QApplication::setActiveWindow(root.get());
        return root;
    }

    void type(const QString& text) { QTest::keyClicks(input->editor(), text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(input->editor(), key, modifiers);
    }
    // The user messages the chat received.
    QStringList sent() {
        QStringList texts;
        for (const ChatMessage& m : chat().messages())
            if (m.role == ChatMessage::Role::user)
                texts << m.text;
        return texts;
    }

    ChatInputView* input = nullptr;
};

TEST_F(ChatInputViewTest, ReturnSendsTheTrimmedTextOnceAndEmptiesTheField) {
    auto root = showInput();
    server.replyStream(SseTranscript().text(QStringLiteral("Hi!")).done());
    type(QStringLiteral("  hello"));
    press(Qt::Key_Return, Qt::ShiftModifier);
    press(Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(input->input(), QStringLiteral("  hello\n\n")) << "Shift and Alt with Return break the line";
    EXPECT_GT(input->contentHeight(), ChatTextEditor::kMinHeight - 1);
    press(Qt::Key_Return);
    EXPECT_EQ(input->input(), QString());
    EXPECT_EQ(input->editor()->toPlainText(), QString());
    EXPECT_EQ(input->contentHeight(), ChatTextEditor::kMinHeight);
    waitForTurn();
    EXPECT_EQ(sent(), QStringList{QStringLiteral("hello")});
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ChatInputViewTest, CtrlReturnAndKeypadEnterSendBlanksAndStreamingDoNot) {
    auto root = showInput();
    // Blanks only: nothing is sent, the text stays and the placeholder stays hidden.
    type(QStringLiteral("   "));
    press(Qt::Key_Return);
    EXPECT_EQ(input->input(), QStringLiteral("   "));
    EXPECT_FALSE(input->findChild<QLabel*>("chatInputPlaceholder")->isVisible());
    input->editor()->clear();
    EXPECT_TRUE(input->findChild<QLabel*>("chatInputPlaceholder")->isVisible());

    server.replyStream(SseTranscript().text(QStringLiteral("one")).pause(400).done());
    type(QStringLiteral("first"));
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(chat().isStreaming());
    auto* stop = input->findChild<QToolButton*>("chatStopButton");
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(stop->toolTip(), QStringLiteral("Stop generating"));
    EXPECT_FALSE(input->findChild<QLabel*>("chatReturnHint")->isVisible());

    // While the reply streams, Return sends nothing and the text stays.
    type(QStringLiteral("second"));
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(input->input(), QStringLiteral("second"));
    waitForTurn();
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(input->findChild<QLabel*>("chatReturnHint")->isVisible());

    // Afterwards keypad Enter sends it.
    server.replyStream(SseTranscript().text(QStringLiteral("two")).done());
    press(Qt::Key_Enter, Qt::KeypadModifier);
    waitForTurn();
    EXPECT_EQ(sent(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// A turn that fails before the chat stores the message gives the text back to the field; one that
// fails after storing it (a server error, retried once) leaves the message in the history and the
// field empty.
TEST_F(ChatInputViewTest, TextTheChatNeverStoredComesBackToTheField) {
    auto root = showInput();
    const std::shared_ptr<LLMProvider> model = environment->mainModel;
    environment->mainModel.reset();
    type(QStringLiteral("  remember the milk "));
    press(Qt::Key_Return);
    waitForTurn();
    EXPECT_TRUE(chat().lastError().has_value());
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_EQ(input->input(), QStringLiteral("remember the milk"));
    EXPECT_EQ(input->editor()->toPlainText(), QStringLiteral("remember the milk"));
    EXPECT_EQ(input->editor()->textCursor().position(), input->input().size()) << "the caret at its end";
    EXPECT_FALSE(input->findChild<QLabel*>("chatInputPlaceholder")->isVisible());
    EXPECT_TRUE(server.requests().isEmpty());
    // Retrying from the banner does not bring it back a second time.
    chat().retryLast();
    waitForTurn();
    EXPECT_EQ(input->input(), QStringLiteral("remember the milk"));

    environment->mainModel = model;
    input->editor()->clear();
    server.replyStatus(500, R"({"error":{"message":"boom"}})");
    server.replyStatus(500, R"({"error":{"message":"boom"}})");
    type(QStringLiteral("and the eggs"));
    press(Qt::Key_Return);
    waitForTurn();
    EXPECT_EQ(server.requests().size(), 2) << "retried once";
    EXPECT_TRUE(chat().lastError().has_value());
    EXPECT_EQ(sent(), QStringList{QStringLiteral("and the eggs")});
    EXPECT_EQ(input->input(), QString());
}

TEST_F(ChatInputViewTest, TheStopButtonCancelsTheReply) {
    auto root = showInput();
    server.replyStream(SseTranscript().text(QStringLiteral("long")).pause(3000).done());
    type(QStringLiteral("tell me a story"));
    press(Qt::Key_Return);
    ASSERT_TRUE(chat().isStreaming());
    QTest::mouseClick(input->findChild<QToolButton*>("chatStopButton"), Qt::LeftButton);
    EXPECT_FALSE(chat().isStreaming());
    EXPECT_EQ(chat().streamingPreview(), QString());
    EXPECT_FALSE(input->findChild<QToolButton*>("chatStopButton")->isVisible());
}

TEST_F(ChatInputViewTest, TheFieldGrowsFrom76To110AndIgnoresHalfPixelChanges) {
    EXPECT_EQ(ChatTextEditor::fittedHeight(0), 76);
    EXPECT_EQ(ChatTextEditor::fittedHeight(70), 76);
    EXPECT_EQ(ChatTextEditor::fittedHeight(80), 86);
    EXPECT_EQ(ChatTextEditor::fittedHeight(104), 110);
    EXPECT_EQ(ChatTextEditor::fittedHeight(300), 110);
    EXPECT_FALSE(ChatInputView::heightChangeMatters(90, 90.5));
    EXPECT_FALSE(ChatInputView::heightChangeMatters(90, 89.5));
    EXPECT_TRUE(ChatInputView::heightChangeMatters(90, 90.6));

    // Line by line the field grows past 76 up to 110, then scrolls; deleting the lines brings it
    // back to 76.
    auto root = showInput();
    ChatTextEditor* editor = input->editor();
    type(QStringLiteral("a"));
    QList<qreal> heights{input->contentHeight()};
    for (int i = 0; i < 8; ++i) {
        press(Qt::Key_Return, Qt::ShiftModifier);
        heights << input->contentHeight();
        EXPECT_EQ(editor->height(), qRound(heights.last()));
    }
    EXPECT_EQ(heights.first(), 76);
    EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
    EXPECT_GT(heights[5], 76);
    EXPECT_LT(heights[5], 110);
    EXPECT_EQ(heights.last(), 110);
    editor->selectAll();
    press(Qt::Key_Delete);
    EXPECT_EQ(input->contentHeight(), 76);
}

TEST_F(ChatInputViewTest, FocusComesWithEachNewTriggerAndColoursTheBorder) {
    auto root = showInput(Appearance::Dark);
    QTest::qWait(20); // the first trigger's request has run
    ASSERT_TRUE(input->editor()->hasFocus()) << "the first showing focuses";
    EXPECT_TRUE(input->fieldHasFocus());
    // The caret is marker blue.
    type(QStringLiteral("x"));
    const QImage editorImage = render(*input->editor());
    bool blueCaret = false;
    for (int x = 0; x < 40 && !blueCaret; ++x)
        for (int y = 0; y < 30 && !blueCaret; ++y)
            blueCaret = near(pixel(editorImage, x, y), RevizUvera::markerBlue(), 8);
    EXPECT_TRUE(blueCaret);
    QImage image = render(*input->field());
    EXPECT_TRUE(near(pixel(image, image.width() / 2, 0), RevizUvera::highlighter(), 40));
    // The paper stays light in a dark window.
    EXPECT_TRUE(near(pixel(image, image.width() / 2, image.height() / 2 + 20), RevizUvera::paperCream()));

    auto* other = new QLineEdit(root.get());
    other->setObjectName("elsewhere");
    other->show();
    other->setFocus();
    EXPECT_FALSE(input->fieldHasFocus());
    image = render(*input->field());
    EXPECT_FALSE(near(pixel(image, image.width() / 2, 0), RevizUvera::highlighter(), 40));

    // The same trigger again does not take focus back; a new one does.
    QTest::qWait(20);
    ASSERT_TRUE(other->hasFocus());
    input->setFocusTrigger(1);
    QTest::qWait(20);
    EXPECT_FALSE(input->editor()->hasFocus());
    input->setFocusTrigger(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->editor()->hasFocus(); }, 1000));
}

TEST_F(ChatInputViewTest, TheCaretBlinksWithoutRepaintingTheText) {
    auto root = showInput();
    type(QStringLiteral("a line of text to keep still"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->editor()->hasFocus(); }, 1000));
    struct PaintRegions final : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted |= static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } regions;
    QWidget* viewport = input->editor()->viewport();
    QCoreApplication::processEvents();
    viewport->installEventFilter(&regions);
    auto* blink = input->editor()->findChild<QTimer*>();
    ASSERT_TRUE(blink && blink->isActive());
    for (int i = 0; i < 2; ++i) { // off, then on again
        regions.painted = QRegion();
        Q_EMIT blink->timeout({});
        QCoreApplication::processEvents();
        ASSERT_FALSE(regions.painted.isEmpty());
        EXPECT_LE(regions.painted.boundingRect().width(), 4);
        EXPECT_TRUE(regions.painted.contains(input->editor()->cursorRect().topLeft()));
    }
}

} // namespace
} // namespace wobblefen::test
