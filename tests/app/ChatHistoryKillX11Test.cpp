// A seeded random run of the real program on an X server (Xvfb and openbox) over a full history of
// long texts: 30 messages of about 43,000 characters, a chat.json of about 1.3 MB, which takes the
// program a while to encode and write at every message. Each life sends messages typed into the
// chat, answered with replies as long, streamed; it ends with SIGKILL at a random moment (mid-stream,
// mid-write, or idle), with SIGKILL just as a reply was stored (its write under way), or with SIGTERM
// just as a reply was stored. After every life, and whenever
// it is read during one, chat.json is whole and never holds an older exchange than one read before;
// after SIGTERM it holds the life's last reply; a person's file beside it stays as it was.
//
//   WOBBLEFEN_TEST_SEED=<n> runs another seed; a failure names its seed and life.
#include "RealChat.h"
#include "support/FakeModelServer.h"
#include "support/ReplyPieces.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

using namespace wobblefen::test;

namespace {

constexpr int kCharacters = 43'000;

QByteArray fullHistory() {
    return fullHistoryOf(replyPieces(ReplyShape::paragraphs, kCharacters).join(QString()));
}

// How far the history in a file has come: twice the number of the last question in it, plus one
// when a reply follows it; -1 when the file is not whole JSON.
int stateOf(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return -1;
    int state = 0;
    for (const QJsonValue& message : document.array()) {
        const QString text = message[QStringLiteral("text")].toString();
        if (message[QStringLiteral("role")].toString() == QStringLiteral("user") &&
            text.startsWith(QStringLiteral("question ")))
            state = 2 * text.mid(9).toInt();
        else if (state % 2 == 0 && state > 0 && message[QStringLiteral("role")].toString() == u"assistant")
            state += 1;
    }
    return state;
}

} // namespace

TEST(ChatHistoryKillX11Test, KilledAndQuitLivesKeepTheHistoryWholeAndNeverOlder) {
    const quint32 given = quint32(qEnvironmentVariableIntValue("WOBBLEFEN_TEST_SEED"));
    const quint32 seed = given != 0 ? given : 9107;
    QRandomGenerator random(seed);

    // Every request is answered with a long reply, in writes of 40 pieces 4 ms apart: a couple of
    // seconds of streaming, as a fast service sends it.
    FakeModelServer server;
    server.http().setHandler([](const RecordedRequest&) {
        SseTranscript transcript;
        const QStringList pieces = replyPieces(ReplyShape::paragraphs, kCharacters);
        for (int i = 0; i < pieces.size(); ++i) {
            transcript.text(pieces[i]);
            if (i % 40 == 39)
                transcript.pause(4);
        }
        return transcript.done().response();
    });

    RealChat chat;
    const QString history = QStringLiteral("data/Wobblefen/chat.json");
    const QString persons = QStringLiteral("data/Wobblefen/chat.json.backUp");
    ASSERT_TRUE(QDir().mkpath(chat.root().file(QStringLiteral("data/Wobblefen"))));
    chat.root().write(history, fullHistory());
    chat.root().write(persons, "mine");
    ASSERT_EQ(stateOf(chat.root().read(history)), 0);
    ASSERT_GT(chat.root().read(history).size(), 1'000'000);

    int highest = 0;
    int question = 0;
    int killed = 0;
    int quit = 0;
    // Reads the file as it is now: whole, and not older than any read before.
    const auto check = [&](const char* when, int life) {
        const int state = stateOf(chat.root().read(history));
        if (state < 0) {
            ADD_FAILURE() << "seed " << seed << ", life " << life << ", " << when
                          << ": chat.json is not whole";
            return state;
        }
        EXPECT_GE(state, highest) << "seed " << seed << ", life " << life << ", " << when
                                  << ": chat.json went back from state " << highest << " to " << state;
        highest = std::max(highest, state);
        return state;
    };

    // Each life ends one of three ways, in turn; the moments and the messages are the seed's.
    enum class End { killedWhenever, killedAsTheReplyIsStored, quitAsTheReplyIsStored };
    constexpr int kLives = 6;
    QElapsedTimer run;
    run.start();
    for (int life = 0; life < kLives && run.elapsed() < 60'000; ++life) {
        ASSERT_TRUE(chat.open(server.baseURL())) << "seed " << seed << ", life " << life;
        const End end = End(life % 3);
        const int sends = 1 + int(random.bounded(2));
        for (int send = 0; send < sends; ++send) {
            ++question;
            const qsizetype storedBefore = chat.log().count("reply stored");
            chat.send(QStringLiteral("question %1").arg(question));
            const bool last = send == sends - 1;
            if (last && end == End::killedWhenever) {
                // While the question is written, while the reply streams, while it is written, or after.
                QElapsedTimer since;
                since.start();
                const int after = int(random.bounded(3500));
                while (since.elapsed() < after) {
                    QTest::qWait(int(random.bounded(40, 120)));
                    check("while it ran", life);
                }
                chat.kill();
                ++killed;
                break;
            }
            ASSERT_TRUE(chat.waitForLogged("reply stored", storedBefore + 1, 60'000))
                << "seed " << seed << ", life " << life << ": no reply was stored";
            if (last && end == End::killedAsTheReplyIsStored) {
                // Within the time the reply's write takes: while it is encoded, or while it is written.
                // Meanwhile the file is read over and over, as fast as it goes (reading its ends only:
                // a write that is not atomic shows for a millisecond or two).
                QElapsedTimer since;
                since.start();
                const int after = int(random.bounded(60));
                while (since.elapsed() < after) {
                    const QByteArray bytes = chat.root().read(history).trimmed();
                    if (!bytes.startsWith('[') || !bytes.endsWith(']')) {
                        ADD_FAILURE() << "seed " << seed << ", life " << life
                                      << ": chat.json was read cut short, " << bytes.size() << " bytes";
                        break;
                    }
                }
                chat.kill();
                ++killed;
                break;
            }
            if (last) {
                ASSERT_TRUE(chat.quit()) << "seed " << seed << ", life " << life;
                ++quit;
                EXPECT_EQ(check("after SIGTERM", life), 2 * question + 1)
                    << "seed " << seed << ", life " << life << ": the last reply is not in chat.json";
                break;
            }
            check("between messages", life);
        }
        check("after the life", life);
        EXPECT_EQ(chat.root().read(persons), QByteArray("mine")) << "seed " << seed << ", life " << life;
    }
    std::cout << "seed " << seed << ": " << killed << " lives killed, " << quit << " quit, last state "
              << highest << "\n";
    EXPECT_GT(killed, 0) << "seed " << seed;
    EXPECT_GT(quit, 0) << "seed " << seed;
}
