// Every text field a user can paste into, on a real X server, against each way another program can
// answer a paste (nothing owns the clipboard, no format offered, the data refused, the program quits
// after telling its formats, it never answers, it offers text): Ctrl+V, Shift+Insert, a middle
// click and the context menu's Paste keep the field's text and the program up, and insert the
// copied text exactly when there is some. A program that never answers costs each paste at most
// one of Qt's own clipboard waits. And text coming into each field every way (a key, the menu, a
// middle click, a real drag from this program and from another) whatever the field holds: it goes
// where it was put, whole, and the caret stays in view.
#include "DraggingProgram.h"
#include "LongCharacters.h"
#include "PasteOwners.h"
#include "ShellFixture.h"
#include "X11AppLaunch.h"

#include "core/FreedMemory.h"
#include "support/PointerDrag.h"
#include "support/ProcessMemory.h"
#include "support/ReplyPieces.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/kit/PasteGuarded.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/settings/SettingsInputs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

class TextFieldsX11Test : public ShellTest {
protected:
    // Each field as its window shows it.
    struct Field {
        const char* name;
        std::unique_ptr<QWidget> window;
        QPlainTextEdit* edit;
    };

    std::vector<Field> fields() {
        std::vector<Field> all;
        auto* chat = new ChatInputView(*delegate->coordinator(), 1);
        chat->resize(420, 150);
        all.push_back({"the chat field", std::unique_ptr<QWidget>(chat), chat->editor()});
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

class TextFieldsPasteX11Test : public TextFieldsX11Test, public ::testing::WithParamInterface<OwnerAndWay> {};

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
            // Text offered and never handed over is not met with silence; nothing else is noted.
            const auto* note = field.edit->findChild<QLabel*>(QStringLiteral("cutNote"));
            EXPECT_EQ(note && note->isVisible(), owner.unreadable);
            if (note && note->isVisible())
                EXPECT_EQ(note->text(), kUnreadablePasteNote);
            if (owner.quitsWhenAsked())
                EXPECT_TRUE(copying.hasQuit()) << "it was never asked";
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

namespace {

// What a field holds when text comes in. A pointer aims at the middle of the last line in view:
// there a drop once read the lines laid out before the text grew.
struct Holding {
    const char* name;
    int characters;    // of one paragraph of words
    bool selectsAWord; // the second word selected, else the caret at the end

    friend void PrintTo(const Holding& holding, std::ostream* out) { *out << holding.name; }
};

const Holding kHoldings[] = {
    {"Empty", 0, false},
    {"Short", 16, false},
    {"Long", 150'000, false},
    {"ASelection", 16, true},
};

// Every way text comes in: by a key, the context menu, a middle click at the pointer, and a real
// drag dropped at the pointer, from this program and from another.
enum class Entry { ctrlV, shiftInsert, contextMenu, middleClick, dropFromThisProgram, dropFromAnother };

struct EntryWay {
    const char* name;
    Entry entry;

    bool atThePointer() const { return entry >= Entry::middleClick; }
    friend void PrintTo(const EntryWay& way, std::ostream* out) { *out << way.name; }
};

const EntryWay kEntryWays[] = {
    {"CtrlV", Entry::ctrlV},
    {"ShiftInsert", Entry::shiftInsert},
    {"ContextMenu", Entry::contextMenu},
    {"MiddleClick", Entry::middleClick},
    {"DropFromThisProgram", Entry::dropFromThisProgram},
    {"DropFromAnotherProgram", Entry::dropFromAnother},
};

QString wordsOf(int characters) {
    static const QStringList words{QStringLiteral("kept "), QStringLiteral("words "), QStringLiteral("in "),
                                   QStringLiteral("the "), QStringLiteral("field, ")};
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += words[i % words.size()];
    return text.left(characters);
}

// A few lines' worth of text on one line, as dragged from a paragraph.
const QString kIncoming = QStringLiteral("SEVERAL LINES OF A REPLY, ").repeated(6);


using HoldingAndWay = std::tuple<Holding, EntryWay>;

class TextFieldsEntryX11Test : public TextFieldsX11Test,
                               public ::testing::WithParamInterface<HoldingAndWay> {};

// The viewport point in the middle of the last line in view, of the part in view of a line that
// does not wrap.
QPoint middleOfTheLastLine(QPlainTextEdit* edit) {
    const QTextCursor end =
        edit->cursorForPosition(QPoint(edit->viewport()->width() - 1, edit->viewport()->height() - 1));
    const QTextCursor start = edit->cursorForPosition(QPoint(0, edit->cursorRect(end).center().y()));
    QTextCursor middle = end;
    middle.setPosition((start.position() + end.position()) / 2);
    return edit->cursorRect(middle).center();
}

TEST_P(TextFieldsEntryX11Test, TextComesInWhateverTheFieldHolds) {
    const auto& [holding, way] = GetParam();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    launch();
    const std::vector<Field> all = fields();
    const QString held = wordsOf(holding.characters);

    // What is dragged from this program: a selection of a read-only text, as in the transcript.
    QTextEdit appSource;
    appSource.setReadOnly(true);
    appSource.setTextInteractionFlags(Qt::TextSelectableByMouse);
    appSource.setPlainText(kIncoming);
    appSource.selectAll();
    appSource.setWindowTitle(QStringLiteral("This program's text"));
    appSource.setGeometry(20, 500, 400, 150);
    // And from another program.
    TempDataDir files;
    files.write(QStringLiteral("dragged.txt"), kIncoming.toUtf8());
    DraggingProgram otherSource;
    if (way.entry == Entry::dropFromAnother)
        ASSERT_TRUE(otherSource.start(files.file(QStringLiteral("dragged.txt"))));

    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        // The field alone on the screen, away from where drags start.
        for (const Field& other : all)
            other.window->hide();
        field.window->move(520, 60);
        field.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field.window.get()));
        field.edit->setPlainText(held);
        if (holding.selectsAWord) {
            QTextCursor word(field.edit->document());
            word.setPosition(5);
            word.setPosition(10, QTextCursor::KeepAnchor);
            field.edit->setTextCursor(word);
        } else {
            field.edit->moveCursor(QTextCursor::End);
        }
        field.edit->setFocus();
        // Once the focus has restyled the field (which lays its text out afresh).
        QTest::qWait(100);
        field.edit->ensureCursorVisible();
        QTest::qWait(50);

        const QPoint point = middleOfTheLastLine(field.edit);
        ASSERT_TRUE(field.edit->viewport()->rect().contains(point)) << "the text is not in view";
        QString expected = held;
        // The line under the pointer, where a drop or a middle click puts the text (a drop from
        // another program lands where its last position message said, a little apart at times).
        QTextCursor line = field.edit->cursorForPosition(point);
        line.movePosition(QTextCursor::StartOfLine);
        const int lineStart = line.position();
        line.movePosition(QTextCursor::EndOfLine);
        const int lineEnd = line.position();
        if (way.atThePointer()) {
            expected.insert(field.edit->cursorForPosition(point).position(), kIncoming);
        } else {
            const QTextCursor cursor = field.edit->textCursor();
            expected.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(),
                             kIncoming);
        }

        CopyingProgram copying;
        // On the screen where the window manager put the window, which Qt may not have heard yet.
        const QPoint target = frameOf(QString::number(field.window->winId())).topLeft() +
                              field.edit->viewport()->mapTo(field.window.get(), point);
        switch (way.entry) {
        case Entry::ctrlV:
        case Entry::shiftInsert:
        case Entry::contextMenu:
        case Entry::middleClick: {
            QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
            ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1], kIncoming));
            ASSERT_TRUE(QTest::qWaitFor(
                [&changed] {
                    QSet<int> modes;
                    for (const QList<QVariant>& arguments : changed)
                        modes.insert(arguments.value(0).toInt());
                    return modes.contains(QClipboard::Clipboard) && modes.contains(QClipboard::Selection);
                },
                5000));
            if (way.entry == Entry::middleClick)
                QTest::mouseClick(field.edit->viewport(), Qt::MiddleButton, Qt::NoModifier, point);
            else
                kPasteWays[way.entry == Entry::ctrlV         ? 0
                           : way.entry == Entry::shiftInsert ? 1
                                                             : 3]
                    .paste(field.edit);
            break;
        }
        case Entry::dropFromThisProgram:
            appSource.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&appSource));
            ASSERT_TRUE(dragByThePointer(&appSource,
                                         frameOf(QString::number(appSource.winId())).topLeft() +
                                             appSource.viewport()->mapTo(&appSource, QPoint(60, 12)),
                                         field.edit->viewport(), target));
            appSource.hide();
            break;
        case Entry::dropFromAnother:
            ASSERT_TRUE(otherSource.dragTo(target));
            // The field asks the other program for the dropped text once the drop has come; what
            // it then holds is checked below.
            static_cast<void>(QTest::qWaitFor(
                [&] { return field.edit->document()->characterCount() - 1 != held.size(); }, 10000));
            break;
        }
        QTest::qWait(100);
        const QString text = field.edit->toPlainText();
        EXPECT_EQ(text.size(), expected.size());
        if (way.atThePointer()) {
            qsizetype at = 0;
            while (at < held.size() && text[at] == held[at])
                ++at;
            expected = held;
            expected.insert(at, kIncoming);
            EXPECT_TRUE(at >= lineStart && at <= lineEnd)
                << "put at " << at << ", not on the line " << lineStart << "-" << lineEnd;
        }
        EXPECT_TRUE(text == expected) << "from " << text.left(200).toStdString();
        // And shown.
        EXPECT_TRUE(field.edit->viewport()->rect().contains(field.edit->cursorRect().center()));
        copying.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryHoldingAndWay, TextFieldsEntryX11Test,
                         ::testing::Combine(::testing::ValuesIn(kHoldings), ::testing::ValuesIn(kEntryWays)),
                         [](const ::testing::TestParamInfo<HoldingAndWay>& info) {
                             return std::string(std::get<0>(info.param).name) + '_' +
                                    std::get<1>(info.param).name;
                         });

// Text dragged from this program and dropped on a field a little off its text (its scroll bar, its
// lower edge, the chat field's padding) goes into the field as dropped on the text: a scroll area
// ignores drags over anything but its text, so such a drop once took nothing.
TEST_F(TextFieldsX11Test, TextDroppedOffTheTextOfAFieldGoesIntoIt) {
    launch();
    const std::vector<Field> all = fields();
    const QString held = wordsOf(150'000);
    QTextEdit appSource;
    appSource.setReadOnly(true);
    appSource.setTextInteractionFlags(Qt::TextSelectableByMouse);
    appSource.setPlainText(kIncoming);
    appSource.setWindowTitle(QStringLiteral("This program's text"));
    appSource.setGeometry(20, 500, 400, 150);
    struct Spot {
        const char* name;
        QWidget* over; // the widget under the pointer that is told of the drag
        QPoint at;     // in `over`
    };
    for (const Field& field : all) {
        for (const Field& other : all)
            other.window->hide();
        field.window->move(520, 60);
        field.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field.window.get()));
        QPlainTextEdit* edit = field.edit;
        // Long enough for a scroll bar, which is laid out once shown.
        edit->setPlainText(held);
        QTest::qWait(100);
        QList<Spot> spots{
            {"its scroll bar", edit,
             edit->verticalScrollBar()->mapTo(edit, edit->verticalScrollBar()->rect().center())},
        };
        // Between the text and the field's lower edge, where the field keeps a margin of its own.
        const QPoint margin(edit->width() / 2, edit->height() - 2);
        if (field.window->childAt(edit->mapTo(field.window.get(), margin)) == edit)
            spots.append({"its lower margin", edit, margin});
        if (auto* padding = field.window->findChild<QWidget*>(QStringLiteral("chatInputField")))
            spots.append(
                {"the padding below it", padding, QPoint(padding->width() / 2, padding->height() - 3)});
        for (const Spot& spot : spots) {
            SCOPED_TRACE(std::string(field.name) + ", on " + spot.name);
            edit->setPlainText(held);
            edit->moveCursor(QTextCursor::End);
            QTest::qWait(100);
            ASSERT_TRUE(edit->verticalScrollBar()->isVisible());
            appSource.selectAll();
            appSource.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&appSource));
            const QPoint to = frameOf(QString::number(field.window->winId())).topLeft() +
                              spot.over->mapTo(field.window.get(), spot.at);
            ASSERT_TRUE(dragByThePointer(&appSource,
                                         frameOf(QString::number(appSource.winId())).topLeft() +
                                             appSource.viewport()->mapTo(&appSource, QPoint(60, 12)),
                                         spot.over, to));
            appSource.hide();
            QTest::qWait(100);
            const QString text = edit->toPlainText();
            ASSERT_EQ(text.size(), held.size() + kIncoming.size()) << "nothing was dropped";
            qsizetype at = 0;
            while (at < held.size() && text[at] == held[at])
                ++at;
            EXPECT_TRUE(text == held.left(at) + kIncoming + held.mid(at)) << "put in at " << at;
        }
    }
}

// A long text of every shape pasted into each field, then typed at: the field takes at most its
// cap and says so, each key is answered within a second (typing once laid the whole text out
// again on every key, for seconds), and the memory taken stays near the text's size. A key lays
// out its paragraph whole, so on a machine too busy for the second a key is held to its cost in a
// tenth of the text, with a wide margin over the tenfold that costs (10-25 times seen at a load of
// 16 on 8 cores).

std::string shapeName(const ::testing::TestParamInfo<ReplyShape>& info) {
    static const char* const names[] = {"Paragraphs", "OneParagraph", "OneLine", "OneWord"};
    return names[int(info.param)];
}

class TextFieldsLongTextX11Test : public TextFieldsX11Test,
                                  public ::testing::WithParamInterface<ReplyShape> {};

TEST_P(TextFieldsLongTextX11Test, AFieldTakesALongPasteUpToItsCapAndKeepsAnsweringKeys) {
    constexpr int kPasted = 4'000'000;
    launch();
    const std::vector<Field> all = fields();
    const QString pasted = replyPieces(GetParam(), kPasted).join(QString());
    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        for (const Field& other : all)
            other.window->hide();
        field.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field.window.get()));
        field.edit->setFocus();
        // Five keys typed at the end of the field's text; how long the slowest took to be answered.
        const auto typeKeys = [&field] {
            qint64 slowest = 0;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(field.edit, Qt::Key(Qt::Key_A + i));
                field.window->repaint();
                QCoreApplication::processEvents();
                slowest = std::max(slowest, timer.elapsed());
            }
            return slowest;
        };
        field.edit->setPlainText(pasted.left(kFieldCharacterCap / 10));
        field.edit->moveCursor(QTextCursor::End);
        const qint64 tenth = typeKeys();
        field.edit->clear();
        QGuiApplication::clipboard()->setText(pasted);
        QTest::qWait(50);
        const qint64 before = processMemoryBytes("VmRSS:");

        QTest::keyClick(field.edit, Qt::Key_V, Qt::ControlModifier);
        const QString held = field.edit->toPlainText();
        EXPECT_EQ(held.size(), kFieldCharacterCap);
        EXPECT_TRUE(pasted.startsWith(held)) << "not the start of the pasted text";
        const auto* note = field.edit->findChild<QLabel*>(QStringLiteral("cutNote"));
        ASSERT_NE(note, nullptr) << "no note that the text was cut";
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QStringLiteral("Cut to fit: this field holds up to 250,000 characters."));

        const qint64 slowest = typeKeys();
        EXPECT_LT(slowest, std::max<qint64>(1000, 60 * tenth))
            << "in a tenth of the text: " << tenth << " ms";
        EXPECT_TRUE(field.edit->toPlainText().endsWith(QStringLiteral("abcde")));
        // The text's layout and the undo of the paste hold a few times its size.
        EXPECT_LT(processMemoryBytes("VmRSS:") - before, 96 << 20);
        field.edit->clear();
        QGuiApplication::clipboard()->clear();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, TextFieldsLongTextX11Test,
                         ::testing::Values(ReplyShape::paragraphs, ReplyShape::paragraph, ReplyShape::line,
                                           ReplyShape::word),
                         shapeName);

// Each field holding a paragraph at its cap, of words, of one word and of punctuation without
// spaces, moved through and typed at: moving the caret costs what it costs in the same text in short
// lines, measured alongside (Qt shaped the whole paragraph again to place, draw and move the caret:
// tens of milliseconds a key, seconds with the caret blinking), and a key that changes the text,
// which lays the paragraph out again, stays well within a second of the GUI thread's CPU time.
class TextFieldsOneParagraphX11Test : public TextFieldsX11Test,
                                      public ::testing::WithParamInterface<ReplyShape> {
protected:
    // The CPU time the calling thread spends in `work`, in milliseconds.
    static qint64 guiCpuMsOf(const std::function<void()>& work) {
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        return (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1'000'000;
    }
};

TEST_P(TextFieldsOneParagraphX11Test, MovingTheCaretCostsAsInShortLinesAndEachKeyStaysQuick) {
    // Large buffers mapped apart, as the program has them.
    mapLargeBuffersApart();
    launch();
    const std::vector<Field> all = fields();
    const QString paragraph =
        replyPieces(GetParam(), kFieldCharacterCap).join(QString()).left(kFieldCharacterCap);
    QString lines = paragraph;
    for (qsizetype at = 59; at < lines.size(); at += 60)
        lines[at] = u'\n';
    // Twelve word-wise moves back and twelve by a character, the ends, and how long they took in
    // all; the slowest of a BackSpace, a Delete at the start and a letter.
    struct Taken {
        qint64 moves;
        qint64 slowestEdit;
    };
    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        for (const Field& other : all)
            other.window->hide();
        field.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field.window.get()));
        field.edit->setFocus();
        const auto keys = [&field](const QString& text) {
            field.edit->setPlainText(text);
            field.edit->moveCursor(QTextCursor::End);
            field.window->repaint();
            QCoreApplication::processEvents();
            // The GUI thread's CPU time, which a busy machine leaves as it is where it stretches the
            // time taken.
            const auto press = [&field](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
                return guiCpuMsOf([&] {
                    QTest::keyClick(field.edit, key, modifiers);
                    field.window->repaint();
                    QCoreApplication::processEvents();
                });
            };
            Taken taken{0, 0};
            for (int i = 0; i < 12; ++i)
                taken.moves += press(Qt::Key_Left, Qt::ControlModifier) + press(Qt::Key_Left);
            taken.moves += press(Qt::Key_Home, Qt::ControlModifier);
            taken.slowestEdit = press(Qt::Key_Delete);
            taken.moves += press(Qt::Key_End, Qt::ControlModifier);
            taken.slowestEdit = std::max({taken.slowestEdit, press(Qt::Key_Backspace), press(Qt::Key_A)});
            return taken;
        };
        const Taken inLines = keys(lines);
        const Taken inAParagraph = keys(paragraph);
        EXPECT_TRUE(field.edit->toPlainText() == paragraph.mid(1, paragraph.size() - 2) + u'a');
        // Tens of milliseconds of CPU; with the paragraph shaped again at each move, 200 to 400.
        EXPECT_LT(inAParagraph.moves, 150 + 4 * inLines.moves)
            << "moves took " << inAParagraph.moves << " ms of CPU, in short lines " << inLines.moves;
        EXPECT_LT(inAParagraph.slowestEdit, 1000) << "an edit took " << inAParagraph.slowestEdit
                                                  << " ms of CPU, in short lines " << inLines.slowestEdit;
        std::printf("%s: moves %lld ms (in lines %lld), slowest edit %lld ms (in lines %lld) of CPU\n",
                    field.name, inAParagraph.moves, inLines.moves, inAParagraph.slowestEdit,
                    inLines.slowestEdit);
        field.edit->clear();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, TextFieldsOneParagraphX11Test,
                         ::testing::Values(ReplyShape::paragraph, ReplyShape::word, ReplyShape::line),
                         shapeName);

// Text of long characters pasted into each field: each character keeps at most its longest, a
// text of long ones is cut by its units, the field says so, and keys cost about what they cost in
// a paragraph of the cap's short characters, measured alongside (a letter under 2,000,000 marks once
// took 66 s a key, and 120,000 letters under 9 marks each 2.1 s).
class TextFieldsLongCharactersX11Test : public TextFieldsX11Test,
                                        public ::testing::WithParamInterface<int> {};

TEST_P(TextFieldsLongCharactersX11Test, AFieldKeepsCharactersToTheirLongestAndAnswersKeys) {
    const LongCharacters shape = longCharacters(GetParam());
    launch();
    const std::vector<Field> all = fields();
    for (const Field& field : all) {
        SCOPED_TRACE(field.name);
        for (const Field& other : all)
            other.window->hide();
        field.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field.window.get()));
        // The slowest of three keys at the end, each with a paint of the caret beside the text.
        const auto slowestKey = [&field] {
            qint64 slowest = 0;
            for (int i = 0; i < 3; ++i) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(field.edit, Qt::Key(Qt::Key_A + i));
                field.window->repaint();
                QCoreApplication::processEvents();
                slowest = std::max(slowest, timer.elapsed());
            }
            return slowest;
        };
        field.edit->setPlainText(QStringLiteral("a").repeated(kFieldCharacterCap - 3));
        field.edit->setFocus();
        field.edit->moveCursor(QTextCursor::End);
        const qint64 plain = slowestKey();
        field.edit->clear();
        QGuiApplication::clipboard()->setText(shape.pasted);
        QTest::keyClick(field.edit, Qt::Key_V, Qt::ControlModifier);
        const QString held = field.edit->toPlainText();
        EXPECT_EQ(held.size(), shape.kept.size());
        EXPECT_TRUE(held == shape.kept) << "not the kept start";
        const auto* note = field.edit->findChild<QLabel*>(QStringLiteral("cutNote"));
        ASSERT_NE(note, nullptr) << "no note that the text was cut";
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), shape.note);
        // Emoji cost about three times what letters do a unit.
        const qint64 slowest = slowestKey();
        EXPECT_LT(slowest, std::max<qint64>(1000, 8 * plain)) << "in the cap's letters: " << plain << " ms";
        EXPECT_TRUE(field.edit->toPlainText().endsWith(QStringLiteral("abc")));
        field.edit->clear();
        QGuiApplication::clipboard()->clear();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, TextFieldsLongCharactersX11Test,
                         ::testing::Range(0, kLongCharacterShapes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(longCharacters(info.param).name);
                         });

// Text cut at a field's cap never ends in half a character, in any field: Qt's grapheme finder
// tells of boundaries between the halves of a character past the basic plane after some letters
// ("\u0915" and a man: five boundaries for three characters), and the cap fell on one of them.
TEST_F(TextFieldsX11Test, NoFieldCutsACharacterInHalfAtItsCap) {
    launch();
    const std::vector<Field> all = fields();
    struct Case {
        const char* name;
        QString held; // in the field before, the caret at its end
        QString pasted;
        qsizetype kept; // of the pasted text
    };
    const QString man = QStringLiteral("\U0001F468");
    const QString ka = QStringLiteral("\u0915");
    // The cap falls between the halves of a man: after "xy" and 83,332 letters each with a man, and
    // one letter more, whose man the field has no room for.
    const Case cases[] = {
        {"a man after each letter", QString(), QStringLiteral("xy") + QString(ka + man).repeated(90'000),
         kFieldCharacterCap - 1},
        {"after text held", QStringLiteral("kept "), QString(ka + man).repeated(90'000),
         kFieldCharacterCap - 6},
        {"two men after each letter", QStringLiteral("k"), QString(ka + man + man).repeated(60'000),
         kFieldCharacterCap - 2},
        {"a mathematical letter after each letter", QStringLiteral("xy"),
         QString(ka + QStringLiteral("\U0001D400")).repeated(90'000), kFieldCharacterCap - 3},
    };
    for (const Field& field : all) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(field.name) + ": " + c.name);
            field.edit->setPlainText(c.held);
            field.edit->setFocus();
            field.edit->moveCursor(QTextCursor::End);
            QGuiApplication::clipboard()->setText(c.pasted);
            QTest::keyClick(field.edit, Qt::Key_V, Qt::ControlModifier);
            const QString text = field.edit->toPlainText();
            ASSERT_TRUE(text.startsWith(c.held));
            const QString kept = text.mid(c.held.size());
            EXPECT_TRUE(c.pasted.startsWith(kept)) << "not the start of the pasted text";
            ASSERT_FALSE(kept.isEmpty());
            EXPECT_FALSE(kept.back().isHighSurrogate()) << "ends in half a character";
            EXPECT_EQ(kept.size(), c.kept);
            const auto* note = field.edit->findChild<QLabel*>(QStringLiteral("cutNote"));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text(), kUnitsNote);
            field.edit->clear();
        }
    }
    QGuiApplication::clipboard()->clear();
}

} // namespace
