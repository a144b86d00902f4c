// A seeded soak of the chat client: the app's real chat service and streaming client, its history in
// chat.json, against a model service written in Python (model_peer.py) that answers at random —
// every way a reply ends (FIN, reset, a FIN then a reset, TLS with and without close_notify,
// silence), with and without a finish reason or "[DONE]", framed by the close, a length or chunks,
// whole or cut; a reply cut by a reset alone half a second after its last word, or on a connection
// kept from the answer before, 0–500 ms after its last word; tool calls with
// arguments in fragments; lines past the limit while the window is busy; one long paragraph, line or
// word; one letter under thousands of marks, long joiner sequences; failed statuses; a service that
// offers only HTTP/2, or any that closes every HTTP/1.1 request unanswered, which the turn must name;
// over HTTP/1.1 plain and TLS and TLS offering HTTP/2. After every turn
// chat.json must hold exactly what the service sent whole, and nothing of what it cut; each tool
// must have run with exactly the arguments sent; the heap must show no trend, and a flood
// must cost a few MiB. A watchdog ends the run at once, with the case, when a turn outlives its
// bound, whatever the event loop is doing.
//
//   wobblefen_chat_soak --seconds N --seed S [--transport all|h1|h1tls|h2tls] [--case K | --cases A-B]
//
// --case K runs only the K-th case of that seed and transport (the earlier ones are drawn, not run);
// --cases A-B runs the A-th to the B-th in turn, on the same client, as a long round reaches them.
// Exits 0 when clean; otherwise prints the seed, the failing case and how to run it again.
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "core/JSONValue.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryStore.h"

#include "support/FakeClock.h"
#include "support/FakeMemoryToolExecutor.h"
#include "support/ProcessMemory.h"
#include "support/RecordingChatEnvironment.h"
#include "support/ScriptedModelPeer.h"
#include "support/TempDataDir.h"
#include "support/TrustedCertificate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Transport = ScriptedModelPeer::Transport;
using Answer = ScriptedModelPeer::Answer;

constexpr qint64 kMiB = 1024 * 1024;
// The heap between turns, from the second quarter of a round to the last: a sound client's comes back
// to where it was (within 1 MiB over a minute's cases), while a leak grows with the turns (64 KiB a
// connection: ~150 KiB a case). Judged a case, so that a short round judges as a long one.
constexpr qint64 kHeapGrowthPerCase = 48 * 1024;
constexpr qint64 kHeapGrowthAtLeast = 2 * kMiB;
// How long a silent service is waited for: the client's idle timeout.
const std::chrono::milliseconds kTimeout(qEnvironmentVariableIntValue("SOAK_TIMEOUT_MS") > 0
                                             ? qEnvironmentVariableIntValue("SOAK_TIMEOUT_MS")
                                             : 3000);
// How long one case may take, all told. The longest legitimate ones (a silence past the timeout on
// each of two answers, a reply of 300,000 characters) took at most 7 s, on the sanitizer build at a
// load of 24 on 8 cores; a case that outlives this will not end by itself, and the round still fails
// well inside CTest's timeout.
constexpr std::chrono::seconds kCaseBound(60);
// Waits with no bound of their own: the watchdog bounds them.
constexpr int kUnbounded = std::numeric_limits<int>::max();
// How a turn ends when the service closed the connection before answering.
const QString kClosedUnanswered =
    QStringLiteral("The model service closed the connection before answering. Wobblefen talks to model "
                   "services over HTTP/1.1: check that the service accepts HTTP/1.1.");

const char* transportName(Transport transport) {
    switch (transport) {
    case Transport::plain:
        return "h1";
    case Transport::tls:
        return "h1tls";
    case Transport::tlsOfferingH2:
        return "h2tls";
    case Transport::tlsOfferingOnlyH2:
        return "h2only";
    }
    return "";
}

// A tool call as the service sent it: what the executor must be given.
struct SentCall {
    QString name;
    QJsonObject arguments;
};

// One turn the service is scripted for, and what chat.json must hold after it.
struct Case {
    Transport transport = Transport::plain;
    // Answered over plain HTTP by Python's http.server instead of the transport's service.
    bool httpServer = false;
    QString kind;
    QList<Answer> answers;
    QList<SentCall> calls;
    // The reply stored, or nothing when the turn must fail.
    std::optional<QString> stored;
    // The error the turn must end with, when that matters.
    std::optional<QString> error;
    // The window is busy this long once the answer has begun.
    int busyMs = 0;
    QStringList notes;
};

class Dice {
public:
    explicit Dice(quint64 seed) : m_engine(seed) {}
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
    template <typename T> T pick(std::initializer_list<T> items) {
        return *(items.begin() + between(0, int(items.size()) - 1));
    }

private:
    std::mt19937_64 m_engine;
};

const QStringList kWords = {QStringLiteral("river"),  QStringLiteral("stone"), QStringLiteral("cloud"),
                            QStringLiteral("maple"),  QStringLiteral("quiet"), QStringLiteral("paper"),
                            QStringLiteral("lamp"),   QStringLiteral("orbit"), QStringLiteral("velvet"),
                            QStringLiteral("harbor"), QStringLiteral("fern"),  QStringLiteral("ünïcode"),
                            QStringLiteral("日本"),   QStringLiteral("🙂")};

// One grapheme of any length: a letter under `marks` combining marks.
QString markedLetter(Dice& dice, int marks) {
    static constexpr char16_t kMarks[] = {u'\u0300', u'\u0301', u'\u0308', u'\u0323',
                                          u'\u0332', u'\u036F', u'\u1DC4'};
    QString text(QChar(u'a' + dice.between(0, 25)));
    text.reserve(marks + 1);
    for (int i = 0; i < marks; ++i)
        text += QChar(kMarks[dice.between(0, int(std::size(kMarks)) - 1)]);
    return text;
}

// One grapheme of any length: `people` pictographs joined by zero-width joiners, some with a skin tone.
QString joinedPictographs(Dice& dice, int people) {
    static constexpr char32_t kPeople[] = {U'\U0001F469', U'\U0001F468', U'\U0001F467',
                                           U'\U0001F466', U'\U0001F9D1', U'\u2764'};
    QString text;
    for (int i = 0; i < people; ++i) {
        if (i > 0)
            text += QChar(u'\u200D');
        const char32_t person = kPeople[dice.between(0, int(std::size(kPeople)) - 1)];
        text += QString::fromUcs4(&person, 1);
        if (person == U'\u2764')
            text += QChar(u'\uFE0F');
        else if (dice.chance(0.3)) {
            const char32_t tone = U'\U0001F3FB' + char32_t(dice.between(0, 4));
            text += QString::fromUcs4(&tone, 1);
        }
    }
    return text;
}

// A reply text of a shape: words in paragraphs, one paragraph, one line of words, one word, or words
// around one very long grapheme (a letter under marks, pictographs joined into one).
QString replyText(Dice& dice, QStringList& notes) {
    const bool long_ = dice.chance(0.1);
    const int characters = long_ ? dice.between(20000, 300000) : dice.between(1, 400);
    const QString shape = dice.pick({"paragraphs", "paragraph", "word", "marks", "joiners"});
    if (shape == QStringLiteral("marks") || shape == QStringLiteral("joiners")) {
        const bool marks = shape == QStringLiteral("marks");
        const int length = marks ? (long_ ? dice.between(20000, 300000) : dice.between(1000, 5000))
                                 : (long_ ? dice.between(5000, 80000) : dice.between(100, 1000));
        notes << (marks ? QStringLiteral("a letter under %1 marks") : QStringLiteral("%1 joined pictographs"))
                     .arg(length);
        const QString cluster = marks ? markedLetter(dice, length) : joinedPictographs(dice, length);
        switch (dice.between(0, 2)) {
        case 0:
            return cluster;
        case 1:
            return kWords[dice.between(0, int(kWords.size()) - 1)] + QLatin1Char(' ') + cluster;
        default:
            return kWords[dice.between(0, int(kWords.size()) - 1)] + QLatin1Char(' ') + cluster +
                   QLatin1Char(' ') + kWords[dice.between(0, int(kWords.size()) - 1)];
        }
    }
    notes << QStringLiteral("%1 of %2 characters").arg(shape).arg(characters);
    QString text;
    if (shape == QStringLiteral("word")) {
        text = QString(characters, QLatin1Char('w'));
    } else {
        while (text.size() < characters) {
            if (!text.isEmpty())
                text += shape == QStringLiteral("paragraphs") && dice.chance(0.1) ? QStringLiteral("\n\n")
                                                                                  : QStringLiteral(" ");
            text += kWords[dice.between(0, int(kWords.size()) - 1)];
        }
    }
    return text;
}

QByteArray event(const QJsonObject& chunk) {
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray textEvents(Dice& dice, const QString& text) {
    QByteArray body;
    const int largest = text.size() > 10000 ? 8000 : 40;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype take = std::min<qsizetype>(dice.between(1, largest), text.size() - at);
        // Never split a surrogate pair between two events: each event's JSON must stand alone.
        if (at + take < text.size() && text.at(at + take).isLowSurrogate())
            ++take;
        QJsonObject choice{
            {QStringLiteral("index"), 0},
            {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), text.mid(at, take)}}}};
        if (dice.chance(0.5))
            choice.insert(QStringLiteral("finish_reason"), QJsonValue::Null);
        body += event(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}});
        at += take;
    }
    return body;
}

QByteArray finishEvent(const char* reason) {
    return event(QJsonObject{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{}},
                                {QStringLiteral("finish_reason"), QString::fromLatin1(reason)}}}}});
}

const QStringList kRetrievalTools = {
    QStringLiteral("memory_search"), QStringLiteral("memory_get_daily_session"),
    QStringLiteral("interventions_recent"), QStringLiteral("apps_list_sources"),
    QStringLiteral("memory_list_active_goals")};

// Text for an argument: words with quotes, backslashes, line breaks and text beyond Latin-1 between
// them, now and then long enough to come in hundreds of fragments.
QString argumentText(Dice& dice) {
    static const QStringList kBetween = {QStringLiteral(" "),      QStringLiteral("\n"), QStringLiteral("\t"),
                                         QStringLiteral(" \""),    QStringLiteral("\\"), QStringLiteral("/"),
                                         QStringLiteral("\u00e9"), QStringLiteral("}{")};
    const int words = dice.chance(0.1) ? dice.between(200, 2000) : dice.between(1, 12);
    QString text;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += kBetween[dice.between(0, int(kBetween.size()) - 1)];
        text += kWords[dice.between(0, int(kWords.size()) - 1)];
    }
    return text;
}

QJsonObject toolArguments(Dice& dice) {
    QJsonObject arguments{{QStringLiteral("query"), argumentText(dice)}};
    if (dice.chance(0.5))
        arguments.insert(QStringLiteral("limit"), dice.between(0, 50));
    if (dice.chance(0.3))
        arguments.insert(QStringLiteral("tags"), QJsonArray{argumentText(dice), argumentText(dice)});
    if (dice.chance(0.2))
        arguments.insert(QStringLiteral("exact"), dice.chance(0.5));
    if (dice.chance(0.2))
        arguments.insert(QStringLiteral("range"),
                         QJsonObject{{QStringLiteral("from"), QStringLiteral("2026-01-01")},
                                     {QStringLiteral("days"), dice.between(1, 90)}});
    if (dice.chance(0.1))
        arguments.insert(QStringLiteral("source"), QJsonValue::Null);
    return arguments;
}

// A whole answer asking for `calls`: each call's id and name first, then its arguments' JSON text
// in fragments of any size, as services stream them.
QByteArray toolCallEvents(Dice& dice, const QList<SentCall>& calls) {
    QByteArray body;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString text = QString::fromUtf8(
            QJsonDocument(calls[i].arguments)
                .toJson(dice.chance(0.7) ? QJsonDocument::Compact : QJsonDocument::Indented));
        const int largest = text.size() > 2000 ? 400 : 24;
        bool first = true;
        for (qsizetype at = 0; first || at < text.size(); first = false) {
            // Some services send the name with empty arguments before the first fragment.
            qsizetype take = first && dice.chance(0.3)
                                 ? 0
                                 : std::min<qsizetype>(dice.between(1, largest), text.size() - at);
            if (at + take < text.size() && take > 0 && text.at(at + take).isLowSurrogate())
                ++take;
            QJsonObject function{{QStringLiteral("arguments"), text.mid(at, take)}};
            QJsonObject call{{QStringLiteral("index"), int(i)}};
            if (first) {
                call.insert(QStringLiteral("id"), QStringLiteral("call_%1").arg(i));
                call.insert(QStringLiteral("type"), QStringLiteral("function"));
                function.insert(QStringLiteral("name"), calls[i].name);
            }
            call.insert(QStringLiteral("function"), function);
            body += event(QJsonObject{
                {QStringLiteral("choices"),
                 QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                        {QStringLiteral("delta"),
                                         QJsonObject{{QStringLiteral("tool_calls"), QJsonArray{call}}}}}}}});
            at += take;
        }
    }
    return body + finishEvent("tool_calls") + "data: [DONE]\n\n";
}

// A 200 answer of `events`, closed as the dice say; `whole` tells whether the client may take it
// for the whole reply.
Answer streamedAnswer(Dice& dice, Transport transport, QByteArray events, bool& whole, QStringList& notes) {
    const bool finish = dice.chance(0.4);
    const bool done = dice.chance(0.4);
    if (finish)
        events += finishEvent("stop");
    if (done)
        events += "data: [DONE]\n\n";
    if (dice.chance(0.1))
        events += ": a comment after the end\n\n";
    Answer answer;
    answer.body = events;
    // Over a connection that may be HTTP/2 the body is framed as HTTP/2 frames it.
    answer.framing = transport == Transport::tlsOfferingH2
                         ? dice.pick<QByteArray>({"length", "chunked"})
                         : dice.pick<QByteArray>({"close", "length", "chunked"});
    answer.complete = answer.framing == "close" || dice.chance(0.6);
    answer.pieces = dice.between(1, 6);
    answer.pauseMs = dice.between(0, 60);
    const bool tls = transport != Transport::plain;
    answer.ending = dice.chance(0.06) ? QByteArray("silence")
                    : tls ? dice.pick<QByteArray>({"fin", "reset", "finreset", "notify", "nonotify"})
                          : dice.pick<QByteArray>({"fin", "reset", "finreset"});
    if (transport == Transport::tlsOfferingH2 && !answer.complete && dice.chance(0.3))
        answer.ending = "rst_stream";
    // What the client can know: a reply is whole once it said why the model stopped or "[DONE]";
    // without either, only a body framed by a length it counted to the end. Qt shows neither a
    // chunked body's last chunk nor how a connection ended.
    whole = finish || done || (answer.framing == "length" && answer.complete);
    notes << QStringLiteral("framing %1%2, ending %3, %4%5, %6 pieces %7 ms apart")
                 .arg(QString::fromLatin1(answer.framing),
                      answer.complete ? QString() : QStringLiteral(" cut"),
                      QString::fromLatin1(answer.ending),
                      finish ? QStringLiteral("finish reason") : QStringLiteral("no finish reason"),
                      done ? QStringLiteral(", [DONE]") : QStringLiteral(", no [DONE]"))
                 .arg(answer.pieces)
                 .arg(answer.pauseMs);
    return answer;
}

Case makeCase(Dice& dice, const QList<Transport>& transports) {
    Case c;
    c.transport = transports[dice.between(0, int(transports.size()) - 1)];
    const int roll = dice.between(0, 99);
    if (roll < 62) {
        c.kind = QStringLiteral("reply");
        const QString text = replyText(dice, c.notes);
        bool whole = false;
        c.answers << streamedAnswer(dice, c.transport, textEvents(dice, text), whole, c.notes);
        if (whole)
            c.stored = text;
    } else if (roll < 74) {
        // Retrieval calls, whole, then the answer.
        c.kind = QStringLiteral("tool call");
        const int count = dice.between(1, 4);
        qsizetype characters = 0;
        for (int i = 0; i < count; ++i) {
            c.calls << SentCall{kRetrievalTools[dice.between(0, int(kRetrievalTools.size()) - 1)],
                                toolArguments(dice)};
            characters += QJsonDocument(c.calls.last().arguments).toJson(QJsonDocument::Compact).size();
        }
        c.notes << QStringLiteral("%1 calls, %2 bytes of arguments").arg(count).arg(characters);
        Answer first;
        first.body = toolCallEvents(dice, c.calls);
        first.framing = dice.pick<QByteArray>({"length", "chunked"});
        first.pieces = dice.between(1, 4);
        c.answers << first;
        const QString text = replyText(dice, c.notes);
        bool whole = false;
        c.answers << streamedAnswer(dice, c.transport, textEvents(dice, text), whole, c.notes);
        if (whole)
            c.stored = text;
    } else if (roll < 77) {
        // A retrieval call answered whole on a connection kept for the next request, whose answer
        // then comes on it in part (chunks without the last chunk, a length not reached, or to the
        // close), saying neither why the model stopped nor "[DONE]", and a reset alone ends it some
        // time after the last event: a cut, stored as nothing.
        c.kind = QStringLiteral("reply cut on a kept connection");
        if (c.transport == Transport::tlsOfferingH2)
            c.transport = Transport::tls;
        c.calls << SentCall{kRetrievalTools[dice.between(0, int(kRetrievalTools.size()) - 1)],
                            toolArguments(dice)};
        Answer first;
        first.body = toolCallEvents(dice, c.calls);
        first.framing = dice.pick<QByteArray>({"length", "chunked"});
        first.ending = "silence";
        c.answers << first;
        Answer cut;
        cut.body = textEvents(dice, replyText(dice, c.notes));
        cut.framing = dice.pick<QByteArray>({"close", "length", "chunked"});
        cut.complete = cut.framing == "close";
        cut.pieces = dice.between(1, 6);
        cut.pauseMs = dice.between(0, 20);
        cut.ending = "resetafter";
        cut.resetAfterMs = dice.pick({0, 50, 500});
        c.answers << cut;
        c.notes << QStringLiteral("kept by a %1 answer, cut framed by %2, reset %3 ms after")
                       .arg(QString::fromLatin1(first.framing), QString::fromLatin1(cut.framing))
                       .arg(cut.resetAfterMs);
    } else if (roll < 85) {
        // A line past the limit while the window is busy: the turn fails at once, having cost a few MiB.
        c.kind = QStringLiteral("line past the limit");
        Answer answer;
        answer.body = textEvents(dice, QStringLiteral("Hel")) + R"(data: {"choices":[{"delta":{"content":")";
        answer.flood = dice.chance(0.5) ? 5 * kMiB : 1024 * kMiB;
        answer.framing = dice.pick<QByteArray>({"length", "chunked"});
        if (c.transport != Transport::tlsOfferingH2 && dice.chance(0.5))
            answer.framing = "close";
        answer.pieces = 2;
        answer.pauseMs = 300;
        c.busyMs = answer.flood > 5 * kMiB ? 2000 : 0;
        c.answers << answer;
        c.notes << QStringLiteral("%1 MiB of one line, framing %2")
                       .arg(answer.flood / kMiB)
                       .arg(QString::fromLatin1(answer.framing));
    } else if (roll < 88 && c.transport != Transport::tlsOfferingH2) {
        // Framed by the close, a role delta and one delta per word, no finish reason nor "[DONE]",
        // then half a second later a reset with no FIN before it: a cut however late it comes.
        c.kind = QStringLiteral("reply cut by a reset alone");
        QByteArray events = event(QJsonObject{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("index"), 0},
                 {QStringLiteral("delta"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                       {QStringLiteral("content"), QString()}}},
                 {QStringLiteral("finish_reason"), QJsonValue::Null}}}}});
        const int words = dice.between(1, 40);
        for (int i = 0; i < words; ++i) {
            const QString word =
                (i > 0 ? QStringLiteral(" ") : QString()) + kWords[dice.between(0, int(kWords.size()) - 1)];
            events += event(
                QJsonObject{{QStringLiteral("choices"),
                             QJsonArray{QJsonObject{
                                 {QStringLiteral("index"), 0},
                                 {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), word}}},
                                 {QStringLiteral("finish_reason"), QJsonValue::Null}}}}});
        }
        Answer answer;
        answer.body = events;
        answer.framing = "close";
        answer.pieces = words + 1;
        answer.pauseMs = dice.between(0, 20);
        answer.ending = "pausereset";
        c.answers << answer;
        c.httpServer = c.transport == Transport::plain;
        c.notes << QStringLiteral("%1 words, %2 ms apart").arg(words).arg(answer.pauseMs);
    } else if (roll < 91 && c.transport != Transport::plain) {
        // A service that speaks only HTTP/2 closes each HTTP/1.1 attempt unanswered: the turn fails,
        // saying so, and stores nothing; a client that spoke h2 would get a whole reply.
        c.kind = QStringLiteral("service offering only h2");
        c.transport = Transport::tlsOfferingOnlyH2;
        const QString text = replyText(dice, c.notes);
        Answer answer;
        answer.body = textEvents(dice, text) + finishEvent("stop") + "data: [DONE]\n\n";
        answer.framing = "length";
        answer.ending = dice.pick<QByteArray>({"goaway", "notify", "nonotify", "fin", "reset"});
        c.answers << answer;
        c.error = kClosedUnanswered;
        c.notes << QStringLiteral("HTTP/1.1 closed by %1").arg(QString::fromLatin1(answer.ending));
    } else if (roll < 94) {
        // A service that ends every HTTP/1.1 request's connection unanswered: over TLS one that
        // offers only h2. The person is told so plainly.
        c.kind = QStringLiteral("closed unanswered");
        const bool tls = c.transport != Transport::plain;
        if (tls)
            c.transport = Transport::tlsOfferingOnlyH2;
        Answer answer;
        answer.unanswered = true;
        answer.ending = tls ? dice.pick<QByteArray>({"fin", "reset", "notify", "nonotify"})
                            : dice.pick<QByteArray>({"fin", "reset"});
        c.answers << answer;
        c.error = kClosedUnanswered;
        c.notes << QStringLiteral("ending %1").arg(QString::fromLatin1(answer.ending));
    } else {
        // A failed status; the service retries once on its own, and the retry may succeed.
        c.kind = QStringLiteral("failed status");
        Answer failed;
        failed.status = dice.pick({500, 502, 503, 429, 401});
        failed.body = R"({"error":{"message":"busy"}})";
        failed.framing = dice.pick<QByteArray>({"length", "chunked", "close"});
        if (c.transport == Transport::tlsOfferingH2 && failed.framing == "close")
            failed.framing = "length";
        c.answers << failed;
        c.notes << QStringLiteral("status %1, framing %2")
                       .arg(failed.status)
                       .arg(QString::fromLatin1(failed.framing));
        if (dice.chance(0.5)) {
            const QString text = replyText(dice, c.notes);
            Answer answer;
            answer.body = textEvents(dice, text) + finishEvent("stop") + "data: [DONE]\n\n";
            answer.framing = failed.framing;
            c.answers << answer;
            c.stored = text;
            c.notes << QStringLiteral("then a whole reply");
        } else {
            c.answers << failed;
        }
    }
    return c;
}

// Ends the run at once when a case outlives its bound, from a thread of its own, so that a turn that
// never ends, or an event loop that stopped turning, fails within the round with the case, the seed
// and the command that runs it again.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // `heading` names the seed and the case, `again` how to run it again.
    void arm(std::chrono::milliseconds bound, std::string heading, std::string again) {
        {
            const std::lock_guard lock(m_mutex);
            m_deadline = Clock::now() + bound;
            m_bound = bound;
            m_heading = std::move(heading);
            m_again = std::move(again);
            m_stage = "the case";
        }
        m_changed.notify_all();
    }
    // What the case is doing, for the report.
    void stage(std::string what) {
        const std::lock_guard lock(m_mutex);
        m_stage = std::move(what);
    }
    void disarm() {
        {
            const std::lock_guard lock(m_mutex);
            m_deadline.reset();
        }
        m_changed.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!m_deadline) {
                m_changed.wait(lock);
            } else if (Clock::now() < *m_deadline) {
                m_changed.wait_until(lock, *m_deadline);
            } else {
                std::printf(
                    "FAILED: %s\n  %s did not end within %lld s\n  again: %s\n", m_heading.c_str(),
                    m_stage.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m_bound).count()),
                    m_again.c_str());
                std::fflush(stdout);
                // The stuck turn holds the event loop or waits on it: nothing else may run.
                std::_Exit(1);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_deadline;
    std::chrono::milliseconds m_bound{0};
    std::string m_heading;
    std::string m_again;
    std::string m_stage;
    bool m_stopping = false;
    std::thread m_thread;
};

// The chat service with the real streaming client, its history in chat.json.
class Soak {
public:
    Soak(quint64 seed, QList<Transport> transports) : m_seed(seed), m_transports(std::move(transports)) {
        m_environment.mainModelConfig =
            MainModelConfig{QStringLiteral("deepinfra"), QStringLiteral("https://x.test/v1"),
                            QStringLiteral("soak-model"), 700};
        m_environment.executor = m_executor;
        m_environment.session = QUuid::createUuid();
        m_service.configure(m_environment);
        m_service.setOnActivityChange([this](bool busy, bool) { m_busy = busy; });
    }

    bool ready() const { return m_peer.isRunning(); }
    QString certificatePath() const { return m_peer.certificatePath(); }

    // Runs cases until the time is up; false at the first that fails.
    bool run(std::chrono::seconds duration, const QString& command, int first, int last) {
        const bool chosen = first > 0;
        Dice dice(m_seed);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> heap;
        int number = 0;
        while (clock.elapsed() < std::chrono::milliseconds(duration).count()) {
            const Case c = makeCase(dice, m_transports);
            ++number;
            if (chosen && number < first)
                continue;
            const QString description = QStringLiteral("%1 over %2 (%3)")
                                            .arg(c.kind, QLatin1String(transportName(c.transport)),
                                                 c.notes.join(QStringLiteral("; ")));
            m_watchdog.arm(kCaseBound,
                           QStringLiteral("seed %1, case %2 after %3 s: %4")
                               .arg(m_seed)
                               .arg(number)
                               .arg(double(clock.elapsed()) / 1000, 0, 'f', 1)
                               .arg(description)
                               .toStdString(),
                           QString(command + QStringLiteral(" --case %1").arg(number)).toStdString());
            QElapsedTimer took;
            took.start();
            const QString failure = runCase(number, c);
            m_watchdog.disarm();
            ++m_kinds[c.kind];
            if (took.elapsed() > m_longest) {
                m_longest = took.elapsed();
                m_longestCase = number;
            }
            if (chosen)
                std::printf("case %d: %s over %s (%s): %s in %lld ms\n", number, qPrintable(c.kind),
                            transportName(c.transport), qPrintable(c.notes.join(QStringLiteral("; "))),
                            failure.isEmpty() ? "clean" : qPrintable(failure), took.elapsed());
            if (!failure.isEmpty()) {
                std::printf("FAILED: seed %llu, case %d after %.1f s: %s over %s (%s)\n  %s\n"
                            "  again: %s\n",
                            static_cast<unsigned long long>(m_seed), number, double(clock.elapsed()) / 1000,
                            qPrintable(c.kind), transportName(c.transport),
                            qPrintable(c.notes.join(QStringLiteral("; "))), qPrintable(failure),
                            qPrintable(command + QStringLiteral(" --case %1").arg(number)));
                return false;
            }
            heap << heapInUse();
            if (chosen && number >= last)
                return true;
        }
        std::printf("%d cases in %.0f s (%d replies lost to a reset before they were read); the longest, "
                    "case %d, took %.1f s\n",
                    number, double(clock.elapsed()) / 1000, m_resetLosses, m_longestCase,
                    double(m_longest) / 1000);
        QStringList kinds;
        for (auto kind = m_kinds.cbegin(); kind != m_kinds.cend(); ++kind)
            kinds << QStringLiteral("%1 %2").arg(kind.value()).arg(kind.key());
        std::printf("cases run: %s\n", qPrintable(kinds.join(QStringLiteral(", "))));
        return memoryWithoutTrend(heap);
    }

private:
    QString runCase(int number, const Case& c) {
        const QString id = QStringLiteral("c%1").arg(number);
        m_watchdog.stage("scripting the model service");
        if (!m_peer.script(id, c.answers))
            return QStringLiteral("the model service did not take the case");
        LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                       .baseURL = c.httpServer ? m_peer.baseURLOnHttpServer(id)
                                                               : m_peer.baseURL(c.transport, id),
                                       .modelID = QStringLiteral("soak-model"),
                                       .apiKey = QStringLiteral("sk-soak"),
                                       .includeStreamUsage = true};
        m_environment.mainModel =
            std::make_shared<OpenAICompatibleProvider>(configuration, &m_network, kTimeout);
        m_service.configure(m_environment);

        const QString question = QStringLiteral("case %1").arg(number);
        const qsizetype callsBefore = m_executor->batches().size();
        resetPeakResident();
        const qint64 before = processMemoryBytes("VmRSS:");
        // As a person would, once the chat shows that the last turn is over.
        m_watchdog.stage("waiting for the chat to be free after the last turn");
        (void)QTest::qWaitFor([this] { return !m_service.isStreaming() && !m_service.isBusy(); }, kUnbounded);
        m_watchdog.stage("the turn");
        m_busy = true;
        m_service.submit(question, false);
        if (!m_service.isBusy())
            return QStringLiteral("the chat did not take the message");
        if (c.busyMs > 0) {
            QTest::qWait(150);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.busyMs));
        }
        (void)QTest::qWaitFor([this] { return !m_busy && !m_service.isBusy(); }, kUnbounded);
        m_watchdog.stage("waiting for chat.json to be written after the turn");
        (void)QTest::qWaitFor([this] { return !m_history.isWriting(); }, kUnbounded);
        m_watchdog.stage("reading chat.json after the turn");
        const qint64 growth = processMemoryBytes("VmHWM:") - before;
        if (c.busyMs > 0 && growth > 64 * kMiB)
            return QStringLiteral("a flood while the window was busy took %1 MiB").arg(growth / kMiB);

        const QList<ChatMessage> stored = ChatHistoryStore(m_folder.path()).messages();
        const auto describe = [&]() -> QString {
            QStringList last;
            for (qsizetype i = std::max<qsizetype>(0, stored.size() - 2); i < stored.size(); ++i)
                last << QStringLiteral("%1 \"%2\" (%3 characters)")
                            .arg(stored[i].role == ChatMessage::Role::user ? QStringLiteral("user")
                                                                           : QStringLiteral("assistant"),
                                 stored[i].text.left(60))
                            .arg(stored[i].text.size());
            return QStringLiteral("chat.json ends with: ") + last.join(QStringLiteral(", ")) +
                   QStringLiteral("; error: ") + m_service.lastError().value_or(QStringLiteral("none"));
        };
        // A reset that reaches the client before it read what came ahead of it makes the client's
        // kernel throw that away, so a reply sent whole and then reset may also end as a failed turn
        // that stored nothing; never as anything else.
        const QByteArray ending = c.answers.isEmpty() ? QByteArray() : c.answers.last().ending;
        const bool resetMayLose = ending == "reset" || ending == "finreset";
        const bool failedClean =
            !stored.isEmpty() && stored.last().text == question && m_service.lastError().has_value();
        if (c.stored && resetMayLose && failedClean) {
            ++m_resetLosses;
        } else if (c.stored) {
            if (stored.size() < 2 || stored.last().role != ChatMessage::Role::assistant ||
                stored[stored.size() - 2].text != question)
                return QStringLiteral("a reply sent whole was not stored; ") + describe();
            if (stored.last().text != *c.stored)
                return QStringLiteral("the stored reply is not the one sent (%1 characters sent); ")
                           .arg(c.stored->size()) +
                       describe();
        } else if (stored.isEmpty() || stored.last().text != question) {
            return QStringLiteral("a reply the service cut or refused was stored; ") + describe();
        }
        if (c.error && m_service.lastError() != c.error)
            return QStringLiteral("the turn did not end with the error expected, \"%1\"; ").arg(*c.error) +
                   describe();
        if (!c.calls.isEmpty()) {
            if (const QString wrong = toolCallsRanAsSent(c.calls, callsBefore); !wrong.isEmpty())
                return wrong + QStringLiteral("; ") + describe();
        }
        return QString();
    }

    // The one list of calls the executor was given in the turn holds the calls sent, each with
    // exactly the arguments sent.
    QString toolCallsRanAsSent(const QList<SentCall>& sent, qsizetype batchesBefore) const {
        const QList<QList<MemoryToolCall>>& batches = m_executor->batches();
        if (batches.size() != batchesBefore + 1)
            return QStringLiteral("the retrieval calls were run %1 times, not once")
                .arg(batches.size() - batchesBefore);
        const QList<MemoryToolCall>& ran = batches.last();
        if (ran.size() != sent.size())
            return QStringLiteral("%1 tool calls ran; the service sent %2").arg(ran.size()).arg(sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QJsonObject arguments = JSONValue(ran[i].args).toJson().toObject();
            if (ran[i].name != sent[i].name || arguments != sent[i].arguments) {
                const auto shown = [](const QJsonObject& object) {
                    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
                    return QStringLiteral("%1 (%2 bytes)")
                        .arg(QString::fromUtf8(text.left(120)))
                        .arg(text.size());
                };
                return QStringLiteral("tool call %1 ran as %2 with %3; the service sent %4 with %5")
                    .arg(i)
                    .arg(ran[i].name, shown(arguments), sent[i].name, shown(sent[i].arguments));
            }
        }
        return QString();
    }

    // Bytes allocated and not freed. Not resident memory: the allocator keeps much of what was freed,
    // and a leak grows into that room without a rise.
    static qint64 heapInUse() {
        const struct mallinfo2 heap = mallinfo2();
        return static_cast<qint64>(heap.uordblks + heap.hblkhd);
    }

    // The heap of the last quarter of the cases against that of the second quarter.
    static bool memoryWithoutTrend(QList<qint64> heap) {
        if (heap.size() < 40) {
            std::printf("memory: too few cases for a trend\n");
            return true;
        }
        const qsizetype quarter = heap.size() / 4;
        const auto median = [](QList<qint64> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const qint64 early = median(heap.mid(quarter, quarter));
        const qint64 late = median(heap.mid(heap.size() - quarter));
        std::printf("memory: heap %.1f MiB after the first quarter, %.1f MiB in the last\n",
                    double(early) / kMiB, double(late) / kMiB);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer has an allocator of its own, which keeps what was freed in its quarantine: the
        // release build judges memory.
        std::printf("memory: not judged under AddressSanitizer\n");
        return true;
#endif
        // The medians stand for the middles of their quarters, half the round apart.
        const qint64 perCase = (late - early) / (heap.size() / 2);
        if (late - early > kHeapGrowthAtLeast && perCase > kHeapGrowthPerCase) {
            std::printf(
                "FAILED: the heap grew %.1f MiB from the second quarter to the last, %lld KiB a case (at "
                "most %lld): a leak\n",
                double(late - early) / kMiB, static_cast<long long>(perCase / 1024),
                static_cast<long long>(kHeapGrowthPerCase / 1024));
            return false;
        }
        return true;
    }

    quint64 m_seed;
    QList<Transport> m_transports;
    ScriptedModelPeer m_peer;
    TempDataDir m_folder;
    FakeClock m_clock{QDateTime::currentDateTimeUtc()};
    ChatHistoryStore m_history{std::optional<QString>(m_folder.path())};
    MemoryStore m_memory{std::nullopt, m_clock};
    UsageCounter m_usage{std::nullopt};
    QNetworkAccessManager m_network;
    std::shared_ptr<FakeMemoryToolExecutor> m_executor = std::make_shared<FakeMemoryToolExecutor>();
    RecordingChatEnvironment m_environment;
    ChatService m_service{m_history, m_memory, &m_usage, m_clock};
    bool m_busy = false;
    int m_resetLosses = 0;
    qint64 m_longest = 0;
    int m_longestCase = 0;
    QMap<QString, int> m_kinds;
    Watchdog m_watchdog;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: wobblefen_chat_soak --seconds N --seed S [--transport all|h1|h1tls|h2tls] [--case K | --cases "
        "A-B]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments().mid(1);
    int seconds = 60;
    quint64 seed = 0;
    bool seeded = false;
    QString transport = QStringLiteral("all");
    int first = 0;
    int last = 0;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--seed"))
            seed = args[i + 1].toULongLong(&seeded);
        else if (args[i] == QStringLiteral("--transport"))
            transport = args[i + 1];
        else if (args[i] == QStringLiteral("--case"))
            first = last = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--cases")) {
            const QStringList ends = args[i + 1].split(QLatin1Char('-'));
            if (ends.size() != 2)
                return usage();
            first = ends[0].toInt();
            last = ends[1].toInt();
        }
        else
            return usage();
    }
    if (args.size() % 2 != 0 || seconds <= 0 || !seeded || first < 0 || last < first)
        return usage();
    QList<Transport> transports;
    if (transport == QStringLiteral("h1") || transport == QStringLiteral("all"))
        transports << Transport::plain;
    if (transport == QStringLiteral("h1tls") || transport == QStringLiteral("all"))
        transports << Transport::tls;
    if (transport == QStringLiteral("h2tls") || transport == QStringLiteral("all"))
        transports << Transport::tlsOfferingH2;
    if (transports.isEmpty())
        return usage();

    const QString command = QStringLiteral("wobblefen_chat_soak --seconds %1 --seed %2 --transport %3")
                                .arg(seconds)
                                .arg(seed)
                                .arg(transport);
    std::printf("chat soak: seed %llu, %d s, transport %s\n", static_cast<unsigned long long>(seed), seconds,
                qPrintable(transport));
    std::fflush(stdout);
    Soak soak(seed, transports);
    if (!soak.ready()) {
        std::printf("FAILED: seed %llu: the model service (model_peer.py, python3-h2) did not start\n",
                    static_cast<unsigned long long>(seed));
        return 1;
    }
    const TrustedCertificate trusted(soak.certificatePath());
    const bool clean = soak.run(std::chrono::seconds(seconds), command, first, last);
    std::fflush(stdout);
    return clean ? 0 : 1;
}
