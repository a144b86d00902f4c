// The real program on an X server of the test's own (Xvfb and openbox) over a full history of long
// texts: 30 messages of 100,000 characters, a chat.json of 3 MB, which the program takes a while to
// encode and write, so the reply's write waits behind the question's. However the program's
// session ends just as a reply is stored (the terminal it was started from closing, the display
// going away, the session's end, Ctrl+C), the program ends and chat.json holds that reply, whole.
#include "RealChat.h"
#include "support/FakeModelServer.h"
#include "support/OwnXvfb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace wobblefen::test;

namespace {

QByteArray historyOf100kTexts() {
    return fullHistoryOf(QStringLiteral("the essay is due on Friday, and bio lab. ").repeated(2'500));
}

// An X server of the test's own with openbox on it, which a case may end; while it lives, the
// programs the test starts (the program, xdotool) use it.
class OwnDisplay {
public:
    explicit OwnDisplay(const QString& folder) : m_previous(qgetenv("DISPLAY")) {
        const QString display = startOwnXvfb(m_server, QStringLiteral("1280x800x24"));
        if (display.isEmpty())
            return;
        qputenv("DISPLAY", display.toLatin1());
        const QString ready = QDir(folder).filePath(QStringLiteral("openbox-ready"));
        m_windowManager.start(QStringLiteral("openbox"),
                              {QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        m_up = QTest::qWaitFor([&] { return QFile::exists(ready); }, 30000);
    }
    ~OwnDisplay() {
        m_windowManager.kill();
        m_windowManager.waitForFinished(5000);
        end();
        qputenv("DISPLAY", m_previous);
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool isUp() const { return m_up; }
    // The X server goes at once, as at a session's end or a crash of the server.
    void end() {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

private:
    QByteArray m_previous;
    QProcess m_server;
    QProcess m_windowManager;
    bool m_up = false;
};

struct ProgramEnding {
    const char* name;
    std::function<bool(RealChat&, OwnDisplay&)> end;
};

const QString kHistory = QStringLiteral("data/Wobblefen/chat.json");

class ChatHistoryEndX11Test : public ::testing::Test {
protected:
    ChatHistoryEndX11Test() {
        server.http().setHandler([this](const RecordedRequest&) {
            return SseTranscript().text(QStringLiteral("answer %1").arg(++answered)).done().response();
        });
    }

    // Starts `chat` over a full history of long texts on `display`, a display of its own, and has it
    // store the reply to one question; gives that question's number.
    int storeAReply(RealChat& chat, OwnDisplay& display) {
        const int question = answered + 1;
        [&] {
            ASSERT_TRUE(display.isUp());
            ASSERT_TRUE(chat.open(server.baseURL()));
            chat.send(QStringLiteral("question %1").arg(question));
            ASSERT_TRUE(chat.waitForLogged("reply stored", 1, 60'000));
        }();
        return question;
    }

    static bool writeFullHistory(RealChat& chat) {
        if (!QDir().mkpath(chat.root().file(QStringLiteral("data/Wobblefen"))))
            return false;
        chat.root().write(kHistory, historyOf100kTexts());
        return true;
    }

    FakeModelServer server;
    int answered = 0;
};

} // namespace

TEST_F(ChatHistoryEndX11Test, HoweverTheProgramEndsAsAReplyIsStoredTheReplyIsInTheHistory) {
    const auto signalled = [](int number) {
        return [number](RealChat& chat, OwnDisplay&) { return chat.signal(number); };
    };
    const ProgramEnding endings[] = {
        {"the terminal it was started from closes (SIGHUP)", signalled(SIGHUP)},
        {"the display goes away",
         [](RealChat& chat, OwnDisplay& display) {
             display.end();
             return chat.waitForEnd();
         }},
        {"the session ends (SIGTERM)", signalled(SIGTERM)},
        {"Ctrl+C in its terminal (SIGINT)", signalled(SIGINT)},
    };
    for (const ProgramEnding& ending : endings) {
        SCOPED_TRACE(ending.name);
        RealChat chat;
        ASSERT_TRUE(writeFullHistory(chat));
        OwnDisplay display(chat.root().path());
        const int question = storeAReply(chat, display);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ending.end(chat, display)) << "the program did not end";

        ASSERT_FALSE(QJsonDocument::fromJson(chat.root().read(kHistory)).isNull()) << "chat.json is not whole";
        // The newest of each, the first characters of it (an earlier one runs to 100,000).
        const auto newest = [](const QStringList& texts) {
            return texts.isEmpty() ? QString() : texts.last().left(40);
        };
        EXPECT_EQ(newest(chat.sent()), QStringLiteral("question %1").arg(question));
        EXPECT_EQ(newest(chat.replies()), QStringLiteral("answer %1").arg(question));
    }
}

// The terminal closing signals the program twice (the kernel, then the shell passing it on), and a
// session may follow its SIGTERM with more: a request to end that comes while the program already
// quits, however late in its quitting, changes nothing. It ends once, by itself, with status 0 and
// the reply in the history.
TEST_F(ChatHistoryEndX11Test, EndingSignalsWhileTheProgramQuitsChangeNothing) {
    struct Signals {
        const char* name;
        int first;
        int again;
    };
    const Signals cases[] = {
        {"SIGHUP, then SIGHUP", SIGHUP, SIGHUP},
        {"SIGHUP, then SIGTERM", SIGHUP, SIGTERM},
        {"SIGTERM, then SIGINT", SIGTERM, SIGINT},
        {"SIGINT, then SIGHUP", SIGINT, SIGHUP},
    };
    for (const Signals& signals : cases) {
        SCOPED_TRACE(signals.name);
        RealChat chat;
        ASSERT_TRUE(writeFullHistory(chat));
        OwnDisplay display(chat.root().path());
        const int question = storeAReply(chat, display);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(chat.signalUntilEnd(signals.first, signals.again))
            << "it did not end by itself with status 0 but " << qPrintable(chat.ending()) << ": "
            << chat.log().right(2000).constData();

        ASSERT_FALSE(QJsonDocument::fromJson(chat.root().read(kHistory)).isNull()) << "chat.json is not whole";
        EXPECT_EQ(chat.replies().value(chat.replies().size() - 1).left(40),
                  QStringLiteral("answer %1").arg(question));
    }
}
