// A seeded soak of the chat client: the app's real chat service and streaming client, its history in
// chat.json, against a model service written in Python (model_peer.py) that answers at random —
// every way a reply ends (FIN, reset, a FIN then a reset, TLS with and without close_notify,
// silence), with and without a finish reason or "[DONE]", framed by the close, a length or chunks,
// whole or cut; tool calls; lines past the limit while the window is busy; one long paragraph, line
// or word; failed statuses; over HTTP/1.1 plain and TLS and TLS offering HTTP/2. After every turn
// chat.json must hold exactly what the service sent whole, and nothing of what it cut; resident
// memory must show no trend, and a flood must cost a few MiB.
//
//   wobblefen_chat_soak --seconds N --seed S [--transport all|h1|h1tls|h2tls] [--case K]
//
// --case K runs only the K-th case of that seed and transport (the earlier ones are drawn, not run).
// Exits 0 when clean; otherwise prints the seed, the failing case and how to run it again.
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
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
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Transport = ScriptedModelPeer::Transport;
using Answer = ScriptedModelPeer::Answer;

constexpr qint64 kMiB = 1024 * 1024;
// How long a silent service is waited for: the client's idle timeout.
const std::chrono::milliseconds kTimeout(qEnvironmentVariableIntValue("SOAK_TIMEOUT_MS") > 0
                                             ? qEnvironmentVariableIntValue("SOAK_TIMEOUT_MS")
                                             : 3000);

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

// One turn the service is scripted for, and what chat.json must hold after it.
struct Case {
    Transport transport = Transport::plain;
    QString kind;
    QList<Answer> answers;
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

// A reply text of a shape: words in paragraphs, one paragraph, one line of words, one word.
QString replyText(Dice& dice, QStringList& notes) {
    const bool long_ = dice.chance(0.1);
    const int characters = long_ ? dice.between(20000, 300000) : dice.between(1, 400);
    const QString shape = dice.pick({"paragraphs", "paragraph", "word"});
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
    if (answer.framing == "chunked" && !finish && !done)
        answer.complete = true;
    answer.pieces = dice.between(1, 6);
    answer.pauseMs = dice.between(0, 60);
    const bool tls = transport != Transport::plain;
    answer.ending = dice.chance(0.06) ? QByteArray("silence")
                    : tls ? dice.pick<QByteArray>({"fin", "reset", "finreset", "notify", "nonotify"})
                          : dice.pick<QByteArray>({"fin", "reset", "finreset"});
    if (transport == Transport::tlsOfferingH2 && !answer.complete && dice.chance(0.3))
        answer.ending = "rst_stream";
    // What the client can know: a reply is whole once it said why the model stopped or "[DONE]";
    // without either, a body framed by the close was cut, one framed otherwise is whole when its
    // framing ended. (Qt 6.4 reports some chunked bodies that broke off as ended in order: the
    // soak leaves out a chunked body cut before it said either.)
    whole = finish || done || (answer.framing != "close" && answer.complete);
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
    } else if (roll < 77) {
        // A retrieval call, whole, then the answer.
        c.kind = QStringLiteral("tool call");
        QByteArray call = event(QJsonObject{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("index"), 0},
                 {QStringLiteral("delta"),
                  QJsonObject{{QStringLiteral("tool_calls"),
                               QJsonArray{QJsonObject{
                                   {QStringLiteral("index"), 0},
                                   {QStringLiteral("id"), QStringLiteral("call_1")},
                                   {QStringLiteral("function"),
                                    QJsonObject{{QStringLiteral("name"), QStringLiteral("memory_search")},
                                                {QStringLiteral("arguments"),
                                                 QStringLiteral(R"({"query":"maple"})")}}}}}}}}}}}});
        Answer first;
        first.body = call + finishEvent("tool_calls") + "data: [DONE]\n\n";
        first.framing = dice.pick<QByteArray>({"length", "chunked"});
        c.answers << first;
        const QString text = replyText(dice, c.notes);
        bool whole = false;
        c.answers << streamedAnswer(dice, c.transport, textEvents(dice, text), whole, c.notes);
        if (whole)
            c.stored = text;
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
    } else if (roll < 89) {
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
        c.error =
            QStringLiteral("The model service closed the connection before answering. Wobblefen talks to "
                           "model services over HTTP/1.1: check that the service accepts HTTP/1.1.");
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
        c.notes << QStringLiteral("status %1").arg(failed.status);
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
    bool run(std::chrono::seconds duration, const QString& command, int only) {
        Dice dice(m_seed);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> resident;
        int number = 0;
        while (clock.elapsed() < std::chrono::milliseconds(duration).count()) {
            const Case c = makeCase(dice, m_transports);
            ++number;
            if (only > 0 && number != only)
                continue;
            QElapsedTimer took;
            took.start();
            const QString failure = runCase(number, c);
            if (only > 0)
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
            resident << processMemoryBytes("VmRSS:");
            if (only > 0)
                return true;
        }
        std::printf("%d cases in %.0f s (%d replies lost to a reset before they were read)\n", number,
                    double(clock.elapsed()) / 1000, m_resetLosses);
        return memoryWithoutTrend(resident);
    }

private:
    QString runCase(int number, const Case& c) {
        const QString id = QStringLiteral("c%1").arg(number);
        if (!m_peer.script(id, c.answers))
            return QStringLiteral("the model service did not take the case");
        LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                       .baseURL = m_peer.baseURL(c.transport, id),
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
        if (!QTest::qWaitFor([this] { return !m_service.isStreaming() && !m_service.isBusy(); }, 30000))
            return QStringLiteral("the chat stayed busy after the last turn ended");
        m_busy = true;
        m_service.submit(question, false);
        if (!m_service.isBusy())
            return QStringLiteral("the chat did not take the message");
        if (c.busyMs > 0) {
            QTest::qWait(150);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.busyMs));
        }
        if (!QTest::qWaitFor([this] { return !m_busy && !m_service.isBusy(); }, 120000))
            return QStringLiteral("the turn did not end");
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
            return QStringLiteral("the turn did not end with the error expected; ") + describe();
        if (c.kind == QStringLiteral("tool call") && m_executor->batches().size() != callsBefore + 1)
            return QStringLiteral("the retrieval call was not run once");
        return QString();
    }

    // The resident memory of the last quarter of the cases against that of the second quarter.
    static bool memoryWithoutTrend(QList<qint64> resident) {
        if (resident.size() < 40) {
            std::printf("memory: too few cases for a trend\n");
            return true;
        }
        const qsizetype quarter = resident.size() / 4;
        const auto median = [](QList<qint64> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const qint64 early = median(resident.mid(quarter, quarter));
        const qint64 late = median(resident.mid(resident.size() - quarter));
        std::printf("memory: resident %lld MiB after the first quarter, %lld MiB in the last\n",
                    static_cast<long long>(early / kMiB), static_cast<long long>(late / kMiB));
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed memory in its quarantine and never gives its heap back, so
        // resident memory there says nothing of what the program holds: the release build judges it.
        std::printf("memory: not judged under AddressSanitizer\n");
        return true;
#endif
        if (late - early > 48 * kMiB) {
            std::printf("FAILED: resident memory grew %lld MiB from the second quarter to the last\n",
                        static_cast<long long>((late - early) / kMiB));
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
};

int usage() {
    std::fprintf(
        stderr,
        "usage: wobblefen_chat_soak --seconds N --seed S [--transport all|h1|h1tls|h2tls] [--case K]\n");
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
    int only = 0;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--seed"))
            seed = args[i + 1].toULongLong(&seeded);
        else if (args[i] == QStringLiteral("--transport"))
            transport = args[i + 1];
        else if (args[i] == QStringLiteral("--case"))
            only = args[i + 1].toInt();
        else
            return usage();
    }
    if (args.size() % 2 != 0 || seconds <= 0 || !seeded)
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
    const bool clean = soak.run(std::chrono::seconds(seconds), command, only);
    std::fflush(stdout);
    return clean ? 0 : 1;
}
