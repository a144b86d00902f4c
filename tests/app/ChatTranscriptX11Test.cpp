// The real program on an X server (Xvfb and openbox) with a history of very long messages, of one
// word or one line of a million characters, or 1.2 million among 5.45 million in all: a click on
// the pet opens the chat with the focus in its field within seconds, and one SIGTERM ends the
// program at once, as the panel opens and after it was resized. Before, each new width of the
// transcript laid all of its text out at once: the focus came after 12 to 16 s, and SIGTERM went
// unanswered 20 s and more.
#include "WindowManagerPing.h"
#include "X11AppLaunch.h"
#include "X11Probes.h"
#include "support/ReplyPieces.h"
#include "support/TempDataDir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>

using namespace wobblefen::test;

namespace {

struct History {
    const char* name;
    // The texts of the companion's messages, oldest first, each after a short question.
    QList<QString> replies;
};

QString ofShape(ReplyShape shape, int characters) {
    return replyPieces(shape, characters).join(QString());
}

QByteArray historyFile(const History& history) {
    QJsonArray messages;
    QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto add = [&](const char* role, const QString& text) {
        at = at.addSecs(10);
        messages.append(
            QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                        {QStringLiteral("role"), QString::fromLatin1(role)},
                        {QStringLiteral("text"), text},
                        {QStringLiteral("timestamp"), at.toString(Qt::ISODate)},
                        {QStringLiteral("hadImage"), false}});
    };
    for (const QString& reply : history.replies) {
        add("user", QStringLiteral("and the rest?"));
        add("assistant", reply);
    }
    return QJsonDocument(messages).toJson(QJsonDocument::Compact);
}

class ChatTranscriptX11Test : public ::testing::Test {
protected:
    void TearDown() override {
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(5000);
        }
    }

    // Starts the program over `history` and clicks its pet; the panel's window id, once it shows.
    QString startAndOpen(const History& history, TempDataDir& root) {
        QProcessEnvironment environment = privateHomeOnX11(root, {});
        root.write(QStringLiteral("data/Wobblefen/chat.json"), historyFile(history));
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(environment);
        app->setWorkingDirectory(root.path());
        app->start(programUnderTest(), {});
        EXPECT_TRUE(app->waitForStarted(5000));
        QString pet;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                pet = shownWindowOf(*app, QStringLiteral("^Rurez$"));
                return !pet.isEmpty();
            },
            30000))
            << "the pet never showed";
        if (pet.isEmpty())
            return {};
        const QRect petFrame = frameOf(pet);
        if (onPetShown)
            onPetShown(pet);
        QTest::qWait(500);
        run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(petFrame.x() + 90),
             QString::number(petFrame.y() + 80), QStringLiteral("click"), QStringLiteral("1")});
        QString panel;
        QTest::qWaitFor(
            [&] {
                panel = shownWindowOf(*app, QStringLiteral("^Wobblefen Chat$"));
                return !panel.isEmpty();
            },
            20000);
        return panel;
    }

    // One SIGTERM: the program ends, at once and cleanly.
    void endsAtOnceOnSigterm() {
        ::kill(pid_t(app->processId()), SIGTERM);
        QElapsedTimer ending;
        ending.start();
        const bool ended = app->waitForFinished(30000);
        EXPECT_TRUE(ended) << "still running 30 s after SIGTERM";
        // Quitting takes a fraction of a second: 0.4-1.2 s with the machine busy, up to 5 s with six
        // such programs under test at once on it. Before, each long message's layout took a stretch
        // of every pass of the event loop, and with many of them the answer came after 7 to 15 s.
        EXPECT_LT(ending.elapsed(), 6000) << "SIGTERM was answered after " << ending.elapsed() << " ms";
        if (ended) {
            EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app->exitCode(), 0);
        }
    }

    std::unique_ptr<QProcess> app;
    // Told the pet's window id once it shows, before the click that opens the panel.
    std::function<void(const QString&)> onPetShown;
};

enum class Kind { word, line, many };

History historyOf(Kind kind) {
    switch (kind) {
    case Kind::word:
        return {"one word of a million characters", {ofShape(ReplyShape::word, 1'000'000)}};
    case Kind::line:
        return {"one line of a million characters", {ofShape(ReplyShape::line, 1'000'000)}};
    case Kind::many:
        break;
    }
    QList<QString> many{ofShape(ReplyShape::word, 1'200'000)};
    while (many.size() < 14)
        many << ofShape(many.size() % 2 ? ReplyShape::paragraphs : ReplyShape::paragraph, 305'000);
    return {"a word of 1.2 million characters among 5.45 million", many};
}

class ChatTranscriptHistoryX11Test : public ChatTranscriptX11Test,
                                     public ::testing::WithParamInterface<Kind> {};

TEST_P(ChatTranscriptHistoryX11Test, ThePanelTakesTheFocusAndSigtermEndsTheProgramAtOnce) {
    const History history = historyOf(GetParam());
    {
        // SIGTERM while the panel opens.
        TempDataDir root;
        const QString panel = startAndOpen(history, root);
        ASSERT_FALSE(panel.isEmpty()) << "the panel never showed";
        QTest::qWait(1500);
        endsAtOnceOnSigterm();
    }
    {
        // The focus in the field, then SIGTERM just after the panel was made wider.
        TempDataDir root;
        QElapsedTimer opening;
        opening.start();
        QString panel = startAndOpen(history, root);
        ASSERT_FALSE(panel.isEmpty()) << "the panel never showed";
        QString focus;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                panel = shownWindowOf(*app, QStringLiteral("^Wobblefen Chat$"));
                focus = run({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus")});
                return !panel.isEmpty() && focus == panel;
            },
            30000))
            << "the focus is on " << focus.toStdString() << ", the panel is " << panel.toStdString();
        // Starting and opening take about a second; a busy machine takes up to about 9 s (it reads
        // 5 MB of history first). Before, the focus came after 12 to 16 s.
        EXPECT_LT(opening.elapsed(), 11000)
            << "the panel took the focus after " << opening.elapsed() << " ms";
        QTest::qWait(500);
        const QRect frame = frameOf(panel);
        run({QStringLiteral("xdotool"), QStringLiteral("windowsize"), panel,
             QString::number(frame.width() + 160), QString::number(frame.height())});
        QTest::qWait(300);
        endsAtOnceOnSigterm();
    }
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    static const char* const names[] = {"word", "line", "many"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Histories, ChatTranscriptHistoryX11Test,
                         ::testing::Values(Kind::word, Kind::line, Kind::many), kindName);

// Thirty long replies of one shape and length: opening the panel over them, and widening it, keep
// the program answering the window system (a window manager offers to kill a program that leaves
// its pings unanswered for a few seconds).
struct LongHistory {
    const char* name;
    ReplyShape shape;
    int characters;
};

class ChatOpeningX11Test : public ChatTranscriptX11Test, public ::testing::WithParamInterface<LongHistory> {};

TEST_P(ChatOpeningX11Test, OpeningAndWideningThePanelLeaveNoPingUnansweredForLong) {
    const LongHistory& shape = GetParam();
    History history{shape.name, {}};
    for (int i = 0; i < 30; ++i)
        history.replies << ofShape(shape.shape, shape.characters);
    std::unique_ptr<WindowManagerPing> ping;
    // The pet's window stays while the panel opens: its pings are served by the same loop. Reading
    // the history at the start is not the opening: the pings count once the program answers.
    onPetShown = [&](const QString& pet) {
        ping = std::make_unique<WindowManagerPing>(pet.toULong());
        EXPECT_TRUE(ping->settle(60000)) << "the program never answered a ping after its start";
    };
    TempDataDir root;
    const QString panel = startAndOpen(history, root);
    ASSERT_FALSE(panel.isEmpty()) << "the panel never showed";
    ASSERT_TRUE(ping);
    QTest::qWait(3000);
    const QRect frame = frameOf(panel);
    run({QStringLiteral("xdotool"), QStringLiteral("windowsize"), panel, QString::number(frame.width() + 200),
         QString::number(frame.height())});
    QTest::qWait(3000);
    const qint64 longest = ping->stop();
    ASSERT_GE(longest, 0) << "no ping was ever answered";
    // The loop serves the window system between slices of a few milliseconds: at the longest
    // 0.1-0.5 s at a load of 15 on 8 cores, up to 1.5 s on two cores beside four busy loops.
    // Before, the opening laid out whole texts in one go: up to 2.6 s at a load of 15, and 2.9-5.7
    // s on those two cores.
    EXPECT_LT(longest, 2000) << "a ping went unanswered for " << longest << " ms";
    std::cout << "longest unanswered ping: " << longest << " ms\n";
    endsAtOnceOnSigterm();
}

INSTANTIATE_TEST_SUITE_P(
    Histories, ChatOpeningX11Test,
    ::testing::Values(LongHistory{"Paragraphs100k", ReplyShape::paragraphs, 100'000},
                      LongHistory{"OneParagraph100k", ReplyShape::paragraph, 100'000},
                      LongHistory{"OneWord100k", ReplyShape::word, 100'000},
                      LongHistory{"Paragraphs1M", ReplyShape::paragraphs, 1'000'000},
                      LongHistory{"OneParagraph1M", ReplyShape::paragraph, 1'000'000},
                      LongHistory{"OneWord1M", ReplyShape::word, 1'000'000}),
    [](const ::testing::TestParamInfo<LongHistory>& info) { return std::string(info.param.name); });

} // namespace
