// Pasting into the real program's chat field on an X server (Xvfb and openbox), against each way
// another program can answer a paste (nothing owns the clipboard, no format offered, the data
// refused, the program quits after telling its formats, it never answers, it offers text): Ctrl+V,
// Shift+Insert, a middle click and the context menu's Paste keep the program up and the typed text,
// and add the copied text exactly when there is some. What was sent is read back from the chat
// history file; the chat talks to the test's own model server. And dropping text into that field
// by a real drag while it holds a long text.
#include "DraggingProgram.h"
#include "LongCharacters.h"
#include "PasteOwners.h"
#include "X11AppLaunch.h"
#include "X11Probes.h"
#include "support/FakeModelServer.h"
#include "support/ReplyPieces.h"
#include "support/TempDataDir.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace wobblefen::test;

namespace {

// The real program with its chat open and the caret in the chat field.
class ChatX11Test : public ::testing::Test {
protected:
    // What the model service answers, in order.
    virtual void queueReplies() {
        for (int i = 0; i < 40; ++i)
            model.replyStream(SseTranscript().text(QStringLiteral("Noted.")).done());
    }

    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        QProcessEnvironment environment = privateHomeOnX11(root, {});
        queueReplies();
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), model.baseURL().toString());
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-test"));
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model"));
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(root.path());
        openTheChat();
    }

    // Starts the program and opens its chat.
    void openTheChat() {
        app.start(programUnderTest(), {});
        ASSERT_TRUE(app.waitForStarted(5000));

        // A click on the pet opens the chat with the caret in its field.
        QString pet;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pet = shownWindowOf(app, QStringLiteral("^Rurez$"));
                return !pet.isEmpty();
            },
            20000));
        const QRect petFrame = frameOf(pet);
        QTest::qWait(500);
        pointer(petFrame.topLeft() + QPoint(90, 80), {QStringLiteral("click"), QStringLiteral("1")});
        QString panel;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                panel = shownWindowOf(app, QStringLiteral("^Wobblefen Chat$"));
                return !panel.isEmpty() &&
                       run({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus")}) == panel;
            },
            10000))
            << "the chat did not open with the focus";
        // Its frame once the opening's grow has ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QRect before = frameOf(panel);
                QTest::qWait(200);
                frame = frameOf(panel);
                return frame == before && frame.height() > 400;
            },
            10000));
        // Inside the field, right of the docked mascot and above the field's lower edge.
        field = QPoint(frame.x() + 156 + 80, frame.bottom() - 50);
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (display)
            XCloseDisplay(display);
    }

    static void pointer(QPoint at, const QStringList& then = {}) {
        run(QStringList{QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y())} +
            then);
    }
    // Moves the pointer to `to` in steps, as a hand does, so that a drag under way follows it.
    static void glide(QPoint from, QPoint to, int steps = 12) {
        for (int i = 1; i <= steps; ++i) {
            pointer(from + (to - from) * i / steps);
            QTest::qWait(40);
        }
    }
    static void button(const char* action) {
        run({QStringLiteral("xdotool"), QString::fromLatin1(action), QStringLiteral("1")});
    }
    static void key(const QString& name) { run({QStringLiteral("xdotool"), QStringLiteral("key"), name}); }

    bool owned(const char* selection) const {
        return XGetSelectionOwner(display, XInternAtom(display, selection, False)) != 0;
    }

    // The shown windows of the program.
    QStringList shownWindows() const {
        return run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(app.processId())})
            .split(u'\n', Qt::SkipEmptyParts);
    }

    // A right click in the field opens its menu (once the program has asked what there is to
    // paste), and its Paste is chosen from the keyboard; a disabled Paste leaves the menu open, and
    // Escape closes it. How long the menu took to show.
    qint64 pasteFromTheContextMenu() {
        const qsizetype before = shownWindows().size();
        QElapsedTimer timer;
        timer.start();
        pointer(field, {QStringLiteral("click"), QStringLiteral("3")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownWindows().size() > before; }, 20000)) << "no menu";
        const qint64 shown = timer.elapsed();
        QTest::qWait(200);
        key(QStringLiteral("p"));
        if (!QTest::qWaitFor([&] { return shownWindows().size() == before; }, 1000))
            key(QStringLiteral("Escape"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownWindows().size() == before; }, 5000))
            << "the menu stayed";
        return shown;
    }

    QJsonArray messages() const {
        QFile file(root.file(QStringLiteral("data/Wobblefen/chat.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        return document.isArray() ? document.array()
                                  : document.object().value(QStringLiteral("messages")).toArray();
    }
    // The texts of the messages of `role` in the chat history file.
    QStringList texts(const QString& role) const {
        QStringList texts;
        for (const QJsonValue& message : messages())
            if (message[QStringLiteral("role")].toString() == role)
                texts << message[QStringLiteral("text")].toString();
        return texts;
    }
    QStringList sent() const { return texts(QStringLiteral("user")); }

    struct Sent {
        QString text;
        qint64 answeredAfter = 0; // ms from the paste until the program took the next input
    };

    // Types into the field, pastes one way while `owner` holds the clipboard, and sends with
    // Return: what was sent, once its reply is stored. A key or a click is followed by Return at
    // once, which the program takes once the paste is over; the menu is answered once it shows.
    Sent typePasteAndSend(const PasteOwner& owner, const QString& way) {
        const qsizetype turns = sent().size();
        run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("typed")});
        CopyingProgram copying;
        EXPECT_TRUE(copying.start(owner));
        Sent result;
        QElapsedTimer timer;
        timer.start();
        if (way == u"context menu") {
            result.answeredAfter = pasteFromTheContextMenu();
            key(QStringLiteral("Return"));
        } else {
            if (way == u"middle click")
                pointer(field, {QStringLiteral("click"), QStringLiteral("2")});
            else
                key(way);
            key(QStringLiteral("Return"));
        }
        QTest::qWaitFor([&] { return sent().size() > turns || app.state() != QProcess::Running; }, 30000);
        const bool isSent = sent().size() > turns;
        if (way != u"context menu")
            result.answeredAfter = timer.elapsed();
        if (owner.quitsWhenAsked())
            EXPECT_TRUE(copying.hasQuit()) << "it was never asked";
        EXPECT_EQ(app.state(), QProcess::Running)
            << (app.exitStatus() == QProcess::CrashExit ? "crashed" : "quit");
        EXPECT_TRUE(isSent) << "nothing was sent";
        if (!isSent)
            return result;
        EXPECT_TRUE(QTest::qWaitFor([&] { return texts(QStringLiteral("assistant")).size() > turns; }, 10000))
            << "no reply";
        result.text = sent().value(turns);
        return result;
    }

    // Every way to paste, one after the other; with a program that never answers, each costs at
    // most about one of Qt's own clipboard waits (`clipboardWait`).
    void pasteEveryWay(const PasteOwner& owner, qint64 clipboardWait = 0) {
        const QString expected =
            owner.pastesText ? QStringLiteral("typed") + kCopiedText : QStringLiteral("typed");
        for (const QString& way : {QStringLiteral("ctrl+v"), QStringLiteral("shift+Insert"),
                                   QStringLiteral("middle click"), QStringLiteral("context menu")}) {
            SCOPED_TRACE(way.toStdString());
            const Sent result = typePasteAndSend(owner, way);
            EXPECT_EQ(result.text, expected);
            // Started again after a crash, so that each way shows what it does.
            if (app.state() != QProcess::Running)
                ASSERT_NO_FATAL_FAILURE(openTheChat());
            if (clipboardWait > 0)
                EXPECT_LT(result.answeredAfter, clipboardWait * 8 / 5)
                    << "Qt's own wait: " << clipboardWait << " ms";
        }
    }

    Display* display = nullptr;
    TempDataDir root;
    FakeModelServer model;
    QProcess app;
    QRect frame;
    QPoint field;
};

class ChatPasteX11Test : public ChatX11Test, public ::testing::WithParamInterface<PasteOwner> {};

TEST_P(ChatPasteX11Test, APasteKeepsTheTypedTextAndAddsOnlyCopiedText) {
    ASSERT_FALSE(owned("CLIPBOARD") || owned("PRIMARY")) << "something owns the clipboard already";
    // Qt's own wait for a program that never answers, measured here: one request for its formats.
    qint64 clipboardWait = 0;
    if (GetParam().neverAnswers()) {
        CopyingProgram silent;
        ASSERT_TRUE(silent.start(GetParam()));
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->formats().isEmpty());
        clipboardWait = timer.elapsed();
    }
    pasteEveryWay(GetParam(), clipboardWait);
    // With nothing owning the clipboard any more after a program copied and quit.
    if (!GetParam().behaviour) {
        CopyingProgram copying;
        ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1]));
        copying.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !owned("CLIPBOARD") && !owned("PRIMARY"); }, 5000));
        pasteEveryWay(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOwner, ChatPasteX11Test, ::testing::ValuesIn(kPasteOwners), pasteOwnerName);

// Dropping text into the chat field of the real program by a real drag, while the field holds
// 150 KB of one paragraph that ends in view: a few lines dragged from a long reply in the
// transcript (of one paragraph, and of many) and a line dragged from another program, dropped on
// the text, and on the field off its text: on the text's lower margin, the field's padding below
// it and the scroll bar beside it, which once took nothing. The program stays up and the text it
// then sends is what the field held with the dropped text in it.
struct DropCase {
    const char* name;
    ReplyShape reply;
    bool fromAnotherProgram;
    // Where it is dropped, from the panel's lower left corner.
    QPoint spot;

    friend void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }
};

// The field's last line in view; its lower margin; the field's padding; its scroll bar.
const QPoint kOnTheText(156 + 100, -28);
const QPoint kOnTheMargin(156 + 100, -18);
const QPoint kOnThePadding(156 + 100, -13);
const QPoint kOnTheScrollBar(480 - 24, -60);

const DropCase kDropCases[] = {
    {"LinesOfAOneParagraphReply", ReplyShape::paragraph, false, kOnTheText},
    {"LinesOfAReplyOfParagraphs", ReplyShape::paragraphs, false, kOnTheText},
    {"ALineFromAnotherProgram", ReplyShape::paragraphs, true, kOnTheText},
    {"LinesOfAReplyOnTheMargin", ReplyShape::paragraph, false, kOnTheMargin},
    {"LinesOfAReplyOnThePadding", ReplyShape::paragraph, false, kOnThePadding},
    {"LinesOfAReplyOnTheScrollBar", ReplyShape::paragraphs, false, kOnTheScrollBar},
    {"ALineFromAnotherProgramOnTheScrollBar", ReplyShape::paragraphs, true, kOnTheScrollBar},
};

class ChatDropX11Test : public ChatX11Test, public ::testing::WithParamInterface<DropCase> {
protected:
    void queueReplies() override {
        reply = replyPieces(GetParam().reply, 10'000).join(QString());
        model.replyStream(SseTranscript().text(reply).done());
        ChatX11Test::queueReplies();
    }

    // Words unlike the reply's, so that where the dropped text went can be told.
    static QString fieldWords(int characters) {
        static const QStringList words{QStringLiteral("pasted "), QStringLiteral("input "),
                                       QStringLiteral("holds "), QStringLiteral("plenty, ")};
        QString text;
        for (int i = 0; text.size() < characters; ++i)
            text += words[i % words.size()];
        return text.trimmed();
    }

    QString reply;
};

TEST_P(ChatDropX11Test, ADropIntoALongFieldInsertsTheDroppedText) {
    run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("tell me")});
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts(QStringLiteral("assistant")).size() == 1; }, 20000))
        << "no reply";
    ASSERT_TRUE(texts(QStringLiteral("assistant")).value(0) == reply.trimmed()) << "another reply";

    // 150 KB in the field, by two pastes (a program's argument holds at most 128 KiB).
    const QString half = fieldWords(75'000);
    const QString held = half + u' ' + half;
    {
        CopyingProgram copying;
        ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1], half));
        key(QStringLiteral("ctrl+v"));
        key(QStringLiteral("space"));
        key(QStringLiteral("ctrl+v"));
        // Until the program has read both: once the copying program quits there is nothing to paste.
        ASSERT_TRUE(copying.hasSent(2, 30000)) << "the program did not read both pastes";
    }

    const QPoint dropAt = QPoint(frame.x(), frame.bottom()) + GetParam().spot;
    QString offered = reply;
    DraggingProgram source;
    if (GetParam().fromAnotherProgram) {
        offered = fieldWords(240).toUpper();
        root.write(QStringLiteral("dragged.txt"), offered.toUtf8());
        ASSERT_TRUE(source.start(root.file(QStringLiteral("dragged.txt"))));
        ASSERT_TRUE(source.dragTo(dropAt));
    } else {
        // Four lines of the reply selected by dragging across them in the middle of the transcript,
        // then dragged from within the selection. The program takes the pointer's moves and the
        // button in the order they came, so its drag follows them however busy it is.
        const int middle = frame.y() + (frame.height() - 150) / 2;
        const QPoint start(frame.x() + 50, middle - 30);
        const QPoint end(frame.x() + frame.width() - 80, middle + 30);
        pointer(start);
        button("mousedown");
        glide(start, end, 6);
        button("mouseup");
        QTest::qWait(300);
        // Right of where the selection began: selected however the reply's paragraphs are shown.
        const QPoint from = start + QPoint(60, 0);
        pointer(from);
        button("mousedown");
        glide(from, dropAt);
        QTest::qWait(300);
        button("mouseup");
    }
    QTest::qWait(2000);
    ASSERT_EQ(app.state(), QProcess::Running)
        << (app.exitStatus() == QProcess::CrashExit ? "crashed" : "quit");

    // The drag left the focus where it started: back into the field, and send what it holds.
    pointer(field, {QStringLiteral("click"), QStringLiteral("1")});
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 2; }, 30000)) << "nothing was sent";
    const QString text = sent().value(1);
    // The held text, with the dropped text inserted at one place.
    const qsizetype inserted = text.size() - held.size();
    ASSERT_GT(inserted, 20) << "nothing was dropped";
    qsizetype at = 0;
    while (at < held.size() && text[at] == held[at])
        ++at;
    EXPECT_EQ(text.mid(at + inserted), held.mid(at));
    EXPECT_TRUE(offered.contains(text.mid(at, inserted).trimmed()))
        << "dropped: " << text.mid(at, inserted).toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ChatDropX11Test, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// 4 MB of text of every shape pasted into the real program's chat field, then typed at: the field
// keeps the first 250,000 characters, the program answers the keys and sends what the field holds
// promptly, and a second such paste and burst of keys still lets SIGTERM end it at once (once it
// laid the whole text out again on every key, for seconds each, minutes for one word).
class ChatLongTextX11Test : public ChatX11Test, public ::testing::WithParamInterface<ReplyShape> {};

TEST_P(ChatLongTextX11Test, TypingAfterAHugePasteKeepsTheProgramAnswering) {
    const QString pasted = replyPieces(GetParam(), 4'000'000).join(QString());
    root.write(QStringLiteral("pasted.txt"), pasted.toUtf8());
    CopyingProgram copying;
    ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1],
                              u'@' + root.file(QStringLiteral("pasted.txt"))));
    key(QStringLiteral("ctrl+v"));
    run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("typed")});
    QElapsedTimer timer;
    timer.start();
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 1; }, 60000)) << "nothing was sent";
    // Wide of the few seconds it takes on a busy machine (20 s seen at a load of 27 on 8 cores);
    // before, the send took 43 s.
    EXPECT_LT(timer.elapsed(), 30000);
    const QString text = sent().value(0);
    const QString expected = QString(pasted.left(250'000) + QStringLiteral("typed")).trimmed();
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "not the start of it";

    key(QStringLiteral("ctrl+v"));
    run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("more")});
    timer.restart();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(60000));
    // Queued keys are served before the signal: up to 22 s at a load of 27 on 8 cores; before, the
    // program had not ended after 30 s.
    EXPECT_LT(timer.elapsed(), 25000) << "SIGTERM waited for the keys";
}

std::string longTextShapeName(const ::testing::TestParamInfo<ReplyShape>& info) {
    static const char* const names[] = {"Paragraphs", "OneParagraph", "OneLine", "OneWord"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryShape, ChatLongTextX11Test,
                         ::testing::Values(ReplyShape::paragraphs, ReplyShape::paragraph, ReplyShape::line,
                                           ReplyShape::word),
                         longTextShapeName);

// Text whose characters are long pasted into the real program's chat field: a letter under
// millions of marks, ZWJ family emoji by the hundred thousand, letters each under nine marks. The
// field keeps each character to its longest and the text to what costs as much as the cap of
// short ones, so the program answers the keys, sends promptly and ends on SIGTERM at once while
// the text is in the field (once it shaped such a letter again at every paint: no answer for
// minutes, SIGTERM unanswered after 150 s).
class ChatLongCharactersX11Test : public ChatX11Test, public ::testing::WithParamInterface<int> {};

TEST_P(ChatLongCharactersX11Test, ThePasteIsCutAndTheProgramKeepsAnswering) {
    const LongCharacters shape = longCharacters(GetParam());
    root.write(QStringLiteral("pasted.txt"), shape.pasted.toUtf8());
    CopyingProgram copying;
    ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1],
                              u'@' + root.file(QStringLiteral("pasted.txt"))));
    key(QStringLiteral("ctrl+v"));
    run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("typed")});
    QElapsedTimer timer;
    timer.start();
    key(QStringLiteral("Return"));
    // Nothing was sent before in minutes; here a few seconds, up to 30 s for the 6 MB of emoji on a
    // machine at a load of 30 on 8 cores (taking them from the other program is most of it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 1; }, 90000)) << "nothing was sent";
    EXPECT_LT(timer.elapsed(), 60000);
    const QString text = sent().value(0);
    const QString expected = shape.kept + QStringLiteral("typed");
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "not the kept start: " << text.left(40).toStdString();

    // The text in the field again, typed at, and SIGTERM as it comes in.
    key(QStringLiteral("ctrl+v"));
    run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("more")});
    timer.restart();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(60000));
    // The paste and the keys queued are served first: a second or two, up to 22 s for a paste of
    // this size at a load of 27 on 8 cores.
    EXPECT_LT(timer.elapsed(), 25000) << "SIGTERM waited for the field";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, ChatLongCharactersX11Test, ::testing::Range(0, kLongCharacterShapes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(longCharacters(info.param).name);
                         });

} // namespace

namespace {

// What the program shows of an area of the screen, and the box of its caret there (the chat field
// draws its caret in marker blue), empty when the caret is off.
struct Shown {
    QImage pixels;
    QRect caret;
};

Shown shownAt(Display* display, const QRect& area) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    Shown shown{QImage(area.size(), QImage::Format_RGB32), {}};
    if (!image)
        return shown;
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.pixels.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
            if ((line[x] & 0xffffffu) == 0x2F56B3u)
                shown.caret |= QRect(x, y, 1, 1);
        }
    }
    XDestroyImage(image);
    return shown;
}

// Whether `now` shows something else than `before` besides the caret blinking at `caret`, where it
// was last seen.
bool showsAChange(const Shown& before, const Shown& now, const QRect& caret) {
    if (!now.caret.isEmpty() && now.caret != caret)
        return true;
    const QRect blinking = (caret | before.caret | now.caret).adjusted(-1, 0, 1, 0);
    for (int y = 0; y < now.pixels.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.pixels.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(now.pixels.constScanLine(y));
        for (int x = 0; x < now.pixels.width(); ++x)
            if (a[x] != b[x] && !blinking.contains(x, y))
                return true;
    }
    return false;
}

// The CPU time the process has taken so far, in clock ticks.
qint64 cpuTicksOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

struct TypingShape {
    const char* name;
    ReplyShape shape;

    friend void PrintTo(const TypingShape& typing, std::ostream* out) { *out << typing.name; }
};

const TypingShape kTypingShapes[] = {
    {"Words", ReplyShape::paragraph},
    {"OneWord", ReplyShape::word},
    {"PunctuationWithoutSpaces", ReplyShape::line},
};

// The chat field of the real program holding a paste of one paragraph at the field's cap, typed at
// and moved through: each key is answered on the screen in about what the same key costs when the
// same text is held in short lines, measured alongside (a letter took 0.3-1 s, a BackSpace 13-20 s,
// Ctrl+Home up to 10 s, as the paragraph was laid out and shaped whole again and again).
class ChatTypingX11Test : public ChatX11Test, public ::testing::WithParamInterface<TypingShape> {
protected:
    // The field's text and caret on the screen, right of the docked mascot.
    QRect fieldArea() const { return QRect(frame.x() + 160, frame.bottom() - 140, frame.width() - 190, 130); }

    // Until the program has taken no CPU time for a while (the paste, a key's aftermath).
    void settle(int ms = 60000) {
        QElapsedTimer timer;
        timer.start();
        qint64 ticks = cpuTicksOf(app.processId());
        for (int quiet = 0; quiet < 3 && timer.elapsed() < ms;) {
            QTest::qWait(100);
            const qint64 now = cpuTicksOf(app.processId());
            quiet = now == ticks ? quiet + 1 : 0;
            ticks = now;
        }
    }

    // How long keys took: ms from the keys sent until the field showed the last of their effect
    // (nothing changed there for a second after, and the program idle), -1 when nothing showed
    // within a minute; and the CPU time the program took meanwhile.
    struct Taken {
        qint64 answered;
        qint64 cpu;
    };

    // Sends keys (xdotool's arguments) and tells how long they took.
    Taken keysAnswered(const QStringList& keys) {
        const QRect area = fieldArea();
        Shown last = shownAt(display, area);
        // With the caret on, so that where it blinks is known.
        for (int i = 0; i < 100 && last.caret.isEmpty(); ++i) {
            QTest::qWait(20);
            last = shownAt(display, area);
        }
        QRect caret = last.caret;
        const qint64 ticks = cpuTicksOf(app.processId());
        QElapsedTimer timer;
        timer.start();
        run(QStringList{QStringLiteral("xdotool")} + keys);
        qint64 changed = -1;
        qint64 busy = ticks;
        qint64 idleSince = 0;
        while (timer.elapsed() < 60000) {
            QTest::qWait(5);
            const Shown now = shownAt(display, area);
            if (showsAChange(last, now, caret))
                changed = timer.elapsed();
            if (!now.caret.isEmpty())
                caret = now.caret;
            last = now;
            if (const qint64 cpu = cpuTicksOf(app.processId()); cpu != busy) {
                busy = cpu;
                idleSince = timer.elapsed();
            }
            if (changed >= 0 && timer.elapsed() - changed > 1000 && timer.elapsed() - idleSince > 300)
                break;
        }
        return {changed, (cpuTicksOf(app.processId()) - ticks) * 1000 / sysconf(_SC_CLK_TCK)};
    }

    // Puts `text` in the field in place of what it holds, by a paste from another program; the ms
    // from the paste's key until the program went idle after it.
    void paste(const QString& text, qint64* took = nullptr) {
        root.write(QStringLiteral("pasted.txt"), text.toUtf8());
        CopyingProgram copying;
        ASSERT_TRUE(copying.start(kPasteOwners[std::size(kPasteOwners) - 1],
                                  u'@' + root.file(QStringLiteral("pasted.txt"))));
        key(QStringLiteral("ctrl+a"));
        QElapsedTimer timer;
        timer.start();
        key(QStringLiteral("ctrl+v"));
        ASSERT_TRUE(copying.hasSent(1, 60000)) << "the program did not read the paste";
        settle();
        if (took)
            *took = timer.elapsed();
    }

    struct Step {
        const char* keys; // xdotool's arguments
        int edits;        // how many of the keys change the text
    };
    // An edit: twelve letters typed at the end and taken back, twelve Deletes at the start, the
    // caret moved back over twelve characters and twelve words, and the ends.
    static constexpr Step kSteps[] = {
        {"type abcdefghijkl", 12},
        {"key BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
         "BackSpace BackSpace BackSpace",
         12},
        {"key ctrl+Home", 0},
        {"key Delete Delete Delete Delete Delete Delete Delete Delete Delete Delete Delete Delete", 12},
        {"key ctrl+End", 0},
        {"key Left Left Left Left Left Left Left Left Left Left Left Left", 0},
        {"key ctrl+Left ctrl+Left ctrl+Left ctrl+Left ctrl+Left ctrl+Left ctrl+Left ctrl+Left ctrl+Left "
         "ctrl+Left ctrl+Left ctrl+Left",
         0},
        {"key ctrl+End", 0},
        {"type z", 1},
    };

    std::vector<Taken> typeAndMove() {
        std::vector<Taken> taken;
        for (const Step& step : kSteps)
            taken.push_back(keysAnswered(QString::fromLatin1(step.keys).split(u' ')));
        return taken;
    }
};

TEST_P(ChatTypingX11Test, EachKeyInAParagraphAtTheCapIsAnsweredAsInShortLines) {
    const QString paragraph = replyPieces(GetParam().shape, 250'000).join(QString()).left(250'000);
    // The same characters, a line break in place of every 60th.
    QString lines = paragraph;
    for (qsizetype at = 59; at < lines.size(); at += 60)
        lines[at] = u'\n';

    qint64 pastedLines = 0;
    qint64 pastedParagraph = 0;
    ASSERT_NO_FATAL_FAILURE(paste(lines, &pastedLines));
    const auto inLines = typeAndMove();
    ASSERT_NO_FATAL_FAILURE(paste(paragraph, &pastedParagraph));
    const auto inAParagraph = typeAndMove();
    std::cout << GetParam().name << " paste: idle again after " << pastedLines << " / " << pastedParagraph
              << " ms (short lines / one paragraph)\n";

    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        const Taken& lines_ = inLines[i];
        const Taken& long_ = inAParagraph[i];
        const std::string keys = QString::fromLatin1(kSteps[i].keys).section(u' ', 0, 1).toStdString();
        SCOPED_TRACE(keys);
        std::cout << GetParam().name << ' ' << keys << ": answered after " << lines_.answered << " / "
                  << long_.answered << " ms, CPU " << lines_.cpu << " / " << long_.cpu
                  << " ms (short lines / one paragraph)\n";
        ASSERT_GE(lines_.answered, 0) << "nothing showed in short lines";
        EXPECT_GE(long_.answered, 0) << "nothing showed within a minute";
        // A key that changes the text lays the paragraph out again whole: well under half a second
        // each even on a busy machine of two cores, where twelve queued keys take their turns.
        EXPECT_LT(long_.answered, 1000 + 400 * kSteps[i].edits + 4 * lines_.answered);
        // Such a layout takes tens of milliseconds; a key that does not change the text takes none.
        // The CPU is the program's own, however busy the machine (it took 0.5-1.5 s for a key
        // that moves the caret, and 2-4 s for twelve letters, on every paint of the caret).
        EXPECT_LT(long_.cpu, 100 * std::max(kSteps[i].edits, 2) + 3 * lines_.cpu);
    }
    // And the field holds what was typed: sent whole.
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 1; }, 60000)) << "nothing was sent";
    const QString expected = QString(paragraph.mid(12) + u'z').trimmed();
    EXPECT_EQ(sent().value(0).size(), expected.size());
    EXPECT_TRUE(sent().value(0) == expected) << "not what was typed";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, ChatTypingX11Test, ::testing::ValuesIn(kTypingShapes),
                         [](const ::testing::TestParamInfo<TypingShape>& info) { return info.param.name; });

} // namespace
