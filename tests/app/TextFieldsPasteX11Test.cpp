// Every text field a user can paste into, on a real X server: with nothing copied in the session,
// and after the program that copied has quit, Ctrl+V, Shift+Insert and a middle click paste nothing
// and the field keeps its text; while another program owns the clipboard, its text is pasted.
#include "ShellFixture.h"

#include "ui/chat/ChatTextEditor.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/settings/SettingsInputs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>

#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class TextFieldsPasteX11Test : public ShellTest {
protected:
    // Each field as its window shows it, holding "kept".
    struct Field {
        const char* name;
        std::unique_ptr<QWidget> window;
        QPlainTextEdit* edit;
    };

    std::vector<Field> fields() {
        std::vector<Field> all;
        auto* chat = new ChatTextEditor;
        all.push_back({"the chat field", std::unique_ptr<QWidget>(chat), chat});
        auto* settings = new SettingsTextEditor(QStringLiteral("excludedAppsEditor"));
        all.push_back({"the settings' excluded apps", std::unique_ptr<QWidget>(settings), settings});
        auto* correction = new CorrectNoteSheet(
            CorrectNoteSheet::TextBinding::to(note), [] {}, [] {});
        all.push_back({"a memory correction", std::unique_ptr<QWidget>(correction), correction->editor()});
        auto* submission = new MemePackSubmissionSheet(*delegate->coordinator(), MemeFolder{}, {});
        all.push_back(
            {"a pack submission's note", std::unique_ptr<QWidget>(submission), submission->noteField()});
        for (Field& field : all) {
            field.edit->setPlainText(QStringLiteral("kept"));
            field.window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(field.window.get())) << field.name;
            field.edit->setFocus();
        }
        return all;
    }

    // Ctrl+V, Shift+Insert and a middle click, the caret at the end.
    static void pasteEveryWay(QPlainTextEdit* edit) {
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        const QPoint end = edit->cursorRect().center();
        QTest::mouseClick(edit->viewport(), Qt::MiddleButton, Qt::NoModifier, end);
    }

    static bool owned(QClipboard::Mode mode) {
        // Asked of the X server: a format list that is empty means no owner.
        return !QGuiApplication::clipboard()->mimeData(mode)->formats().isEmpty();
    }

    QString note = QStringLiteral("kept");
};

TEST_F(TextFieldsPasteX11Test, EmptyClipboardDataPastesNothingAndAnOwnersTextIsPasted) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    launch();
    const std::vector<Field> all = fields();
    ASSERT_FALSE(owned(QClipboard::Clipboard) || owned(QClipboard::Selection))
        << "something is copied already";

    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        for (int round = 0; round < 2; ++round)
            pasteEveryWay(field.edit);
        EXPECT_EQ(field.edit->toPlainText(), QStringLiteral("kept"));
    }

    QProcess owner;
    owner.start(QStringLiteral(WOBBLEFEN_CLIPBOARD_OWNER), {QStringLiteral(" and copied")});
    ASSERT_TRUE(owner.waitForReadyRead(10000));
    ASSERT_TRUE(QTest::qWaitFor([] { return owned(QClipboard::Clipboard); }, 5000));
    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        field.edit->moveCursor(QTextCursor::End);
        QTest::keyClick(field.edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field.edit->toPlainText(), QStringLiteral("kept and copied"));
    }

    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForFinished(10000));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !owned(QClipboard::Clipboard) && !owned(QClipboard::Selection); }, 5000));
    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        for (int round = 0; round < 2; ++round)
            pasteEveryWay(field.edit);
        EXPECT_EQ(field.edit->toPlainText(), QStringLiteral("kept and copied"));
    }
}

} // namespace
