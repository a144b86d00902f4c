// Pasting into the real program's chat field on an X server (Xvfb and openbox): with nothing copied
// in the session, and after the program that copied has quit, Ctrl+V, Shift+Insert and a middle
// click paste nothing and the program stays up; while another program owns the clipboard and the
// selection, their text is pasted and sent. What was sent is read back from the chat history file;
// the chat talks to the test's own model server.
#include "X11AppLaunch.h"
#include "support/FakeModelServer.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace wobblefen::test;

namespace {

class ChatPasteX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        QProcessEnvironment environment = privateHomeOnX11(root, {});
        for (int i = 0; i < 20; ++i)
            model.replyStream(SseTranscript().text(QStringLiteral("Noted.")).done());
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), model.baseURL().toString());
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-test"));
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model"));
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(root.path());
        app.start(QStringLiteral(WOBBLEFEN_BINARY), {});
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
        QRect frame;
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
        if (owner.state() != QProcess::NotRunning) {
            owner.kill();
            owner.waitForFinished(5000);
        }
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
    static void key(const QString& name) { run({QStringLiteral("xdotool"), QStringLiteral("key"), name}); }
    void middleClick() const { pointer(field, {QStringLiteral("click"), QStringLiteral("2")}); }

    bool owned(const char* selection) const {
        return XGetSelectionOwner(display, XInternAtom(display, selection, False)) != 0;
    }

    // Another program copies `text`: it owns the clipboard and the primary selection.
    void copyInAnotherProgram(const QString& text) {
        owner.start(QStringLiteral(WOBBLEFEN_CLIPBOARD_OWNER), {text});
        ASSERT_TRUE(owner.waitForReadyRead(10000));
        ASSERT_EQ(owner.readLine().trimmed(), "owned");
        ASSERT_TRUE(owned("CLIPBOARD") && owned("PRIMARY"));
    }
    // ... and quits.
    void quitTheCopyingProgram() {
        owner.closeWriteChannel();
        ASSERT_TRUE(owner.waitForFinished(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !owned("CLIPBOARD") && !owned("PRIMARY"); }, 5000));
    }

    // The user's messages in the chat history file.
    QStringList sent() const {
        QFile file(root.file(QStringLiteral("data/Wobblefen/chat.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        const QJsonArray messages = document.isArray()
                                        ? document.array()
                                        : document.object().value(QStringLiteral("messages")).toArray();
        QStringList texts;
        for (const QJsonValue& message : messages)
            if (message[QStringLiteral("role")].toString() == u"user")
                texts << message[QStringLiteral("text")].toString();
        return texts;
    }

    // Return sends what the field holds; a reply ends the turn.
    void send() {
        key(QStringLiteral("Return"));
        QTest::qWait(300);
    }

    // Each way to paste with nothing to paste, twice over, then Return: the program is still up and
    // nothing was sent.
    void pasteNothing() {
        const QStringList before = sent();
        for (int round = 0; round < 2; ++round) {
            middleClick();
            QTest::qWait(300);
            ASSERT_EQ(app.state(), QProcess::Running) << "died on a middle click";
            for (const QString& paste : {QStringLiteral("ctrl+v"), QStringLiteral("shift+Insert")}) {
                key(paste);
                QTest::qWait(300);
                ASSERT_EQ(app.state(), QProcess::Running) << "died on " << paste.toStdString();
            }
        }
        send();
        QTest::qWait(700);
        EXPECT_EQ(sent(), before) << "something was pasted";
        ASSERT_EQ(app.state(), QProcess::Running);
    }

    Display* display = nullptr;
    TempDataDir root;
    FakeModelServer model;
    QProcess app;
    QProcess owner;
    QPoint field;
};

TEST_F(ChatPasteX11Test, NothingCopiedInTheSessionPastesNothing) {
    ASSERT_FALSE(owned("CLIPBOARD") || owned("PRIMARY")) << "something owns the clipboard already";
    pasteNothing();
}

TEST_F(ChatPasteX11Test, AfterTheCopyingProgramQuitsAPastePastesNothing) {
    const QString text = QStringLiteral("from the other program");
    copyInAnotherProgram(text);
    key(QStringLiteral("ctrl+v"));
    send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent() == QStringList{text}; }, 10000))
        << "Ctrl+V did not paste: " << sent().join(u'|').toStdString();
    // The selection's text too, where the middle click puts it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.requests().size() >= 1; }, 5000));
    QTest::qWait(500);
    middleClick();
    send();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sent() == QStringList{text, text};
        },
        10000))
        << "the middle click did not paste: " << sent().join(u'|').toStdString();
    QTest::qWait(500);

    quitTheCopyingProgram();
    pasteNothing();
}

} // namespace
