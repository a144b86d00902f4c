// Every text field a user can paste into, on a real X server, against each way another program can
// answer a paste (nothing owns the clipboard, no format offered, the data refused, the program quits
// after telling its formats, it never answers, it offers text): Ctrl+V, Shift+Insert, a middle
// click and the context menu's Paste keep the field's text and the program up, and insert the
// copied text exactly when there is some. A program that never answers costs each paste at most
// one of Qt's own clipboard waits.
#include "PasteOwners.h"
#include "ShellFixture.h"

#include "ui/chat/ChatTextEditor.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/settings/SettingsInputs.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QSignalSpy>

#include <functional>
#include <tuple>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

struct PasteWay {
    const char* name; // for the test's name
    std::function<void(QPlainTextEdit*)> paste;

    friend void PrintTo(const PasteWay& way, std::ostream* out) { *out << way.name; }
};

const PasteWay kPasteWays[] = {
    {"CtrlV", [](QPlainTextEdit* edit) { QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier); }},
    {"ShiftInsert", [](QPlainTextEdit* edit) { QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier); }},
    {"MiddleClick",
     [](QPlainTextEdit* edit) {
         QTest::mouseClick(edit->viewport(), Qt::MiddleButton, Qt::NoModifier, edit->cursorRect().center());
     }},
    // The menu a right click opens, its Paste chosen: disabled, choosing it does nothing.
    {"ContextMenu",
     [](QPlainTextEdit* edit) {
         const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
         for (QAction* action : menu->actions()) {
             if (action->text().startsWith(QStringLiteral("&Paste")))
                 action->trigger();
         }
     }},
};

using OwnerAndWay = std::tuple<PasteOwner, PasteWay>;

std::string ownerAndWayName(const ::testing::TestParamInfo<OwnerAndWay>& info) {
    return std::string(std::get<0>(info.param).name) + '_' + std::get<1>(info.param).name;
}

class TextFieldsPasteX11Test : public ShellTest, public ::testing::WithParamInterface<OwnerAndWay> {
protected:
    // Each field as its window shows it.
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
            field.window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(field.window.get())) << field.name;
        }
        return all;
    }

    QString note = QStringLiteral("kept");
};

TEST_P(TextFieldsPasteX11Test, APasteKeepsTheTextAndInsertsOnlyCopiedText) {
    const auto& [owner, way] = GetParam();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    launch();
    const std::vector<Field> all = fields();
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)->formats().isEmpty() &&
                QGuiApplication::clipboard()->mimeData(QClipboard::Selection)->formats().isEmpty())
        << "something is copied already";

    // Qt's own wait for a program that never answers, measured here: one request for its formats.
    qint64 clipboardWait = 0;
    if (owner.neverAnswers()) {
        CopyingProgram silent;
        ASSERT_TRUE(silent.start(owner));
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->formats().isEmpty());
        clipboardWait = timer.elapsed();
    }

    const QString expected = owner.pastesText ? QStringLiteral("kept") + kCopiedText : QStringLiteral("kept");
    // With nothing owning the clipboard, once before anything was copied and once after a program
    // copied and quit.
    for (int round = 0; round < (owner.behaviour ? 1 : 2); ++round) {
        if (round == 1) {
            CopyingProgram copying;
            ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1]));
            copying.stop();
        }
        for (const Field& field : all) {
            SCOPED_TRACE(field.name);
            field.edit->setPlainText(QStringLiteral("kept"));
            field.edit->setFocus();
            field.edit->moveCursor(QTextCursor::End);
            // Once Qt has heard of the new owner of both, it no longer answers from the last one.
            QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
            CopyingProgram copying;
            ASSERT_TRUE(copying.start(owner));
            if (owner.behaviour)
                ASSERT_TRUE(QTest::qWaitFor(
                    [&changed] {
                        QSet<int> modes;
                        for (const QList<QVariant>& arguments : changed)
                            modes.insert(arguments.value(0).toInt());
                        return modes.contains(QClipboard::Clipboard) && modes.contains(QClipboard::Selection);
                    },
                    5000));

            QElapsedTimer timer;
            timer.start();
            way.paste(field.edit);
            const qint64 took = timer.elapsed();
            EXPECT_EQ(field.edit->toPlainText(), expected);
            if (owner.quitsAfterTheFormats())
                EXPECT_TRUE(copying.hasQuit()) << "it was never asked for its formats";
            if (clipboardWait > 0)
                EXPECT_LT(took, clipboardWait * 8 / 5) << "Qt's own wait: " << clipboardWait << " ms";
            copying.stop();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOwnerAndWay, TextFieldsPasteX11Test,
                         ::testing::Combine(::testing::ValuesIn(kPasteOwners),
                                            ::testing::ValuesIn(kPasteWays)),
                         ownerAndWayName);

} // namespace
