// What showing a long reply costs the GUI thread in the chat panel. A reply of 10,000, 50,000 and
// 150,000 characters streams from a loopback model service (deltas of a word or two, a paragraph
// break every 150 deltas), first as fast as the loopback goes, then paced as a fast service sends
// it; timed from the request to the stored reply on screen: wall time, GUI-thread CPU time and the
// longest the event loop went without serving a 5 ms timer. Then, with a pasted 216,000-character
// message in the history, the same for reopening the panel (which builds its transcript afresh)
// and for resizing it by 20 pixels.
// With "shapes": replies of every shape (many paragraphs, one paragraph of words, one line of
// fields without spaces, one word) of 50,000, 200,000 and 1,000,000 characters, in many pieces as
// fast as the loopback goes, in many pieces paced, and in one piece; with "shape", one of them.
// With "opened", a message of a shape in the history: the first opening of the panel, resizing and
// reopening it, each until the message shows whole, and the resident memory it took.
// With "typing": text of every shape pasted into the chat field (250,000 and 4,000,000 characters,
// or those given), then 20 keys typed at its end: the paste's figures, each key's longest stall
// and the resident memory added. With "field": a short text and 250,000 characters (or the number
// given) of one paragraph, many lines and one word pasted into the chat field, the panel resized in
// six steps, the text sent until its bubble shows whole, and six resizes after.
// Run by hand: chat_stream_bench [characters ...] | shapes [characters ...] |
// shape <paragraphs|paragraph|line|word> <burst|paced|one> <characters> |
// opened <paragraphs|paragraph|line|word> <characters> | typing [characters ...] |
// field [characters] | history [characters [turns]]; offscreen by default.
// With "history": a full history of long texts in the panel (30 messages of 43,000 characters, or
// the number given), then messages sent and long replies streamed: each send's and each reply's
// figures, and what one save of that history costs the thread that makes it.
#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "core/FreedMemory.h"
#include "core/MonotonicClock.h"
#include "core/Scheduler.h"
#include "llm/OpenAICompatibleProvider.h"
#include "records/ChatMessage.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeModelServer.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeSecretStore.h"
#include "support/ProcessMemory.h"
#include "support/RecordingChatEnvironment.h"
#include "support/ReplyPieces.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/chat/MessageBubble.h"
#include "ui/kit/PasteGuarded.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace wobblefen;
using namespace Qt::StringLiterals;
using wobblefen::test::SseTranscript;

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;
    qint64 longestStallMs = 0;
    // The most GUI-thread CPU time between two turns of the 5 ms timer: the stall without the time
    // other programs had the core.
    double longestCpuStallMs = 0;
};

// Runs the event loop until `done` and a further 50 ms of quiet (the last layouts and paints).
Figures runUntil(const std::function<bool()>& done, const std::function<void()>& start) {
    QEventLoop loop;
    QElapsedTimer wall;
    QElapsedTimer sinceTick;
    QElapsedTimer quiet;
    Figures figures;
    double lastTickCpu = threadCpuMs();
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        figures.longestStallMs = std::max(figures.longestStallMs, sinceTick.restart());
        const double tickCpu = threadCpuMs();
        figures.longestCpuStallMs = std::max(figures.longestCpuStallMs, tickCpu - lastTickCpu);
        lastTickCpu = tickCpu;
        if (!done()) {
            quiet.invalidate();
            return;
        }
        if (!quiet.isValid())
            quiet.start();
        else if (quiet.elapsed() >= 50)
            loop.quit();
    });
    const double cpu = threadCpuMs();
    lastTickCpu = cpu;
    wall.start();
    sinceTick.start();
    tick.start();
    start();
    loop.exec();
    figures.wallMs = double(wall.elapsed() - 50);
    figures.cpuMs = threadCpuMs() - cpu;
    return figures;
}

void report(const QString& what, const Figures& f) {
    std::printf("%-48s wall %9.0f ms   GUI CPU %9.0f ms   longest stall %7lld ms (CPU %5.0f ms)\n",
                qPrintable(what), f.wallMs, f.cpuMs, f.longestStallMs, f.longestCpuStallMs);
    std::fflush(stdout);
}

// The chat panel over a coordinator in a temporary folder whose main model is the loopback one.
struct Panel {
    QTemporaryDir dir;
    test::FakeModelServer server;
    QNetworkAccessManager network;
    std::unique_ptr<VovCoordinator> coordinator;
    test::RecordingChatEnvironment environment;
    std::unique_ptr<CoordinatorPanelSource> source;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::unique_ptr<ChatOverlayModel> model;
    SystemMonotonicClock clock;
    std::unique_ptr<ChatOverlayView> view;

    explicit Panel(bool withView = true) {
        VovCoordinatorDependencies dependencies;
        dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
        dependencies.calendar = std::make_shared<test::FakeCalendarProvider>();
        dependencies.permissions = std::make_shared<test::FakePermissionProvider>();
        coordinator = std::make_unique<VovCoordinator>(dir.path(), dependencies);
        environment.mainModel = std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = server.baseURL(),
                             .modelID = QStringLiteral("bench-model"),
                             .apiKey = QStringLiteral("sk-bench")},
            &network);
        coordinator->chat().configure(environment);
        source = std::make_unique<CoordinatorPanelSource>(*coordinator);
        model = std::make_unique<ChatOverlayModel>(scheduler);
        if (withView)
            makeView();
    }
    void makeView() {
        view = std::make_unique<ChatOverlayView>(*coordinator, *source, *model, clock);
        view->resize(420, 640);
        view->show();
        QApplication::processEvents();
    }
};

// Resident memory, in MiB.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// `characters` of text in deltas of a word or two; into `transcript`, when given, in writes of
// `perWrite` deltas `pauseMs` apart.
QString words(int characters, SseTranscript* transcript, int perWrite = 200, int pauseMs = 0) {
    static const QStringList pieces{QStringLiteral("the "),    QStringLiteral("essay "),
                                    QStringLiteral("is due "), QStringLiteral("on Friday, "),
                                    QStringLiteral("and "),    QStringLiteral("bio "),
                                    QStringLiteral("lab. ")};
    QString whole;
    for (int i = 0; whole.size() < characters; ++i) {
        const QString delta = i % 150 == 149 ? QStringLiteral("\n\n") : pieces[i % pieces.size()];
        whole += delta;
        if (transcript) {
            transcript->text(delta);
            if (i % perWrite == perWrite - 1)
                transcript->pause(pauseMs);
        }
    }
    return whole;
}

// As fast as the loopback goes, or paced as a fast model service streams: 40 deltas every 4 ms.
void streamed(int characters, bool paced) {
    Panel panel;
    SseTranscript transcript;
    if (paced)
        words(characters, &transcript, 40, 4);
    else
        words(characters, &transcript);
    panel.server.replyStream(transcript.done());
    ChatService& chat = panel.coordinator->chat();
    const Figures figures = runUntil([&] { return !chat.isBusy() && chat.messages().size() == 2; },
                                     [&] { chat.submit(QStringLiteral("tell me everything"), false); });
    report(QStringLiteral("%1 reply of %2 characters").arg(paced ? u"paced"_s : u"burst"_s).arg(characters),
           figures);
}

enum class Delivery { burst, paced, onePiece };

const QStringList& shapeNames() {
    static const QStringList names{u"paragraphs"_s, u"paragraph"_s, u"line"_s, u"word"_s};
    return names;
}
const QStringList& deliveryNames() {
    static const QStringList names{u"burst"_s, u"paced"_s, u"one"_s};
    return names;
}

// One reply of a shape: as fast as the loopback goes (writes of 200 pieces), paced (writes of 40
// pieces 4 ms apart), or in one piece.
void shaped(test::ReplyShape shape, Delivery delivery, int characters) {
    Panel panel;
    SseTranscript transcript;
    const QStringList all = test::replyPieces(shape, characters);
    if (delivery == Delivery::onePiece) {
        transcript.text(all.join(QString()));
    } else {
        const int perWrite = delivery == Delivery::burst ? 200 : 40;
        for (int i = 0; i < all.size(); ++i) {
            transcript.text(all[i]);
            if (i % perWrite == perWrite - 1)
                transcript.pause(delivery == Delivery::burst ? 0 : 4);
        }
    }
    panel.server.replyStream(transcript.done());
    ChatService& chat = panel.coordinator->chat();
    const Figures figures = runUntil(
        [&] {
            // Stored, and all of it in its bubble.
            if (chat.isBusy() || chat.messages().size() != 2)
                return false;
            const QString& stored = chat.messages().last().text;
            for (const MessageBubble* b : panel.view->findChildren<MessageBubble*>(u"messageBubble"_s)) {
                if (b->message().text == stored && b->showsWholeText())
                    return true;
            }
            return false;
        },
        [&] { chat.submit(QStringLiteral("tell me everything"), false); });
    report(QStringLiteral("%1 %2 of %3 characters")
               .arg(shapeNames()[int(shape)], deliveryNames()[int(delivery)])
               .arg(characters),
           figures);
}

// A message of a shape in the history: the panel's first opening, resizing it by 20 pixels, and
// reopening it, each until the message shows whole; and the memory it takes.
void opened(test::ReplyShape shape, int characters) {
    Panel panel(false);
    const QString text = test::replyPieces(shape, characters).join(QString());
    const double before = residentMiB();
    panel.coordinator->chat().addNote(text, std::nullopt);
    const QString name =
        QStringLiteral("%1 of %2 characters in the history: ").arg(shapeNames()[int(shape)]).arg(characters);
    const auto whole = [&] {
        if (!panel.view)
            return false;
        for (const MessageBubble* b : panel.view->findChildren<MessageBubble*>(u"messageBubble"_s)) {
            if (b->message().text.size() == text.size())
                return b->showsWholeText();
        }
        return false;
    };
    report(name + u"open"_s, runUntil(whole, [&] { panel.makeView(); }));
    for (int run = 1; run <= 3; ++run) {
        const int width = panel.view->width() + (run % 2 ? 20 : -20);
        report(name + QStringLiteral("resize #%1").arg(run),
               runUntil(whole, [&] { panel.view->resize(width, panel.view->height()); }));
    }
    ChatOverlayModel& model = *panel.model;
    for (int run = 1; run <= 2; ++run)
        report(name + QStringLiteral("reopen #%1").arg(run),
               runUntil(whole, [&] { model.setOpenCount(model.openCount() + 1); }));
    std::printf("%sresident memory %+.0f MiB\n", qPrintable(name), residentMiB() - before);
}

void pasted() {
    Panel panel;
    // A pasted document: long paragraphs, as a paste of a paper or a log would be.
    panel.coordinator->chat().addNote(words(216'000, nullptr), std::nullopt);
    QApplication::processEvents();
    ChatOverlayModel& model = *panel.model;
    bool opened = false;
    for (int run = 1; run <= 3; ++run) {
        const Figures reopen = runUntil([&] { return opened; },
                                        [&] {
                                            model.setOpenCount(model.openCount() + 1);
                                            panel.view->repaint();
                                            opened = true;
                                        });
        report(QStringLiteral("216,000 characters in the history: reopen #%1").arg(run), reopen);
        opened = false;
    }
    for (int run = 1; run <= 3; ++run) {
        const int width = panel.view->width() + (run % 2 ? 20 : -20);
        const Figures widen = runUntil([&] { return opened; },
                                       [&] {
                                           panel.view->resize(width, panel.view->height());
                                           panel.view->repaint();
                                           opened = true;
                                       });
        report(QStringLiteral("216,000 characters in the history: resize #%1").arg(run), widen);
        opened = false;
    }
}

// Pastes text of `shape` into the chat field, then types 20 letters at its end, each followed by
// the layout and paint it brings.
void typed(test::ReplyShape shape, int characters) {
    Panel panel;
    auto* field = panel.view->findChild<ChatTextEditor*>(u"chatTextEditor"_s);
    field->setFocus();
    QApplication::clipboard()->setText(test::replyPieces(shape, characters).join(QString()));
    QApplication::processEvents();
    const qint64 before = test::processMemoryBytes("VmRSS:");
    bool pasted = false;
    const Figures paste = runUntil([&] { return pasted; },
                                   [&] {
                                       QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                                       field->repaint();
                                       pasted = true;
                                   });
    report(QStringLiteral("%1 of %2 pasted (%3 held)")
               .arg(shapeNames()[int(shape)])
               .arg(characters)
               .arg(field->document()->characterCount() - 1),
           paste);
    qint64 slowestKey = 0;
    Figures keys;
    for (int i = 0; i < 20; ++i) {
        bool done = false;
        const Figures key = runUntil([&] { return done; },
                                     [&] {
                                         QTest::keyClick(field, Qt::Key(Qt::Key_A + i % 26));
                                         field->repaint();
                                         done = true;
                                     });
        slowestKey = std::max(slowestKey, key.longestStallMs);
        keys.wallMs += key.wallMs;
        keys.cpuMs += key.cpuMs;
        keys.longestStallMs = slowestKey;
        keys.longestCpuStallMs = std::max(keys.longestCpuStallMs, key.longestCpuStallMs);
    }
    report(QStringLiteral("%1 of %2: 20 keys").arg(shapeNames()[int(shape)]).arg(characters), keys);
    std::printf("%-48s resident memory added %7.1f MiB\n",
                qPrintable(QStringLiteral("%1 of %2").arg(shapeNames()[int(shape)]).arg(characters)),
                double(test::processMemoryBytes("VmRSS:") - before) / (1 << 20));
    std::fflush(stdout);
}

// Text of a shape in the chat field (pasted, so cut to the field's cap), then the panel resized in
// six steps (narrower, wider, shorter, taller) and the text sent, until its bubble shows whole: each
// step's figures, beside those of a short text through the same steps.
QString manyLines(int characters) {
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("%1: the essay is due on Friday, and bio lab.\n").arg(i, 6, 10, QChar(u'0'));
    return text;
}

void fieldResizedAndSent(const QString& name, const QString& text) {
    Panel panel;
    panel.server.replyStream(SseTranscript().text(QStringLiteral("Got it.")).done());
    auto* field = panel.view->findChild<ChatTextEditor*>(u"chatTextEditor"_s);
    field->setFocus();
    QApplication::clipboard()->setText(text);
    QApplication::processEvents();
    bool done = false;
    report(name + u": paste"_s, runUntil([&] { return done; },
                                         [&] {
                                             QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                                             field->repaint();
                                             done = true;
                                         }));
    const QSize home = panel.view->size();
    const QList<QSize> steps{home - QSize(40, 0), home + QSize(40, 0),  home - QSize(0, 60),
                             home + QSize(0, 60), home - QSize(20, 20), home};
    Figures resizing;
    for (const QSize& size : steps) {
        done = false;
        const Figures step = runUntil([&] { return done; },
                                      [&] {
                                          panel.view->resize(size);
                                          panel.view->repaint();
                                          done = true;
                                      });
        resizing.wallMs += step.wallMs;
        resizing.cpuMs += step.cpuMs;
        resizing.longestStallMs = std::max(resizing.longestStallMs, step.longestStallMs);
        resizing.longestCpuStallMs = std::max(resizing.longestCpuStallMs, step.longestCpuStallMs);
    }
    // The width at rest: a long paragraph is wrapped at it now.
    QElapsedTimer rest;
    rest.start();
    const Figures rested = runUntil([&] { return rest.elapsed() >= kRewrapRestMs + 100; }, [] {});
    resizing.wallMs += rested.wallMs;
    resizing.cpuMs += rested.cpuMs;
    resizing.longestStallMs = std::max(resizing.longestStallMs, rested.longestStallMs);
    resizing.longestCpuStallMs = std::max(resizing.longestCpuStallMs, rested.longestCpuStallMs);
    report(name + u": 6 resizes and the rest"_s, resizing);
    const QString sent = field->toPlainText().trimmed();
    ChatService& chat = panel.coordinator->chat();
    report(name + u": send"_s, runUntil(
                                   [&] {
                                       if (chat.isBusy())
                                           return false;
                                       for (const MessageBubble* b :
                                            panel.view->findChildren<MessageBubble*>(u"messageBubble"_s)) {
                                           if (b->isUser() && b->message().text == sent)
                                               return b->showsWholeText();
                                       }
                                       return false;
                                   },
                                   [&] { QTest::keyClick(field, Qt::Key_Return); }));
    Figures after;
    for (const QSize& size : steps) {
        done = false;
        const Figures step = runUntil([&] { return done; },
                                      [&] {
                                          panel.view->resize(size);
                                          panel.view->repaint();
                                          done = true;
                                      });
        after.wallMs += step.wallMs;
        after.cpuMs += step.cpuMs;
        after.longestStallMs = std::max(after.longestStallMs, step.longestStallMs);
        after.longestCpuStallMs = std::max(after.longestCpuStallMs, step.longestCpuStallMs);
    }
    report(name + u": 6 resizes after"_s, after);
}

// A full history of long texts: 30 messages of `characters` characters of paragraphs each (at
// 43,000 a chat.json of about 1.3 MB), shown in the panel; then `turns` messages sent from the field,
// each answered with a reply as long, paced as a fast service streams it. For each turn the send
// (until its bubble shows) and the reply (until it is stored and shown whole); then one save of that
// history on this thread (encoding and writing), for comparison.
void fullHistory(int characters, int turns) {
    Panel panel(false);
    ChatService& chat = panel.coordinator->chat();
    const QString text = test::replyPieces(test::ReplyShape::paragraphs, characters).join(QString());
    for (int i = 0; i < 30; ++i)
        chat.addNote(QStringLiteral("%1 ").arg(i) + text, std::nullopt);
    const auto bubbles = [&] { return panel.view->findChildren<MessageBubble*>(u"messageBubble"_s); };
    const auto allWhole = [&] {
        for (const MessageBubble* b : bubbles()) {
            if (!b->showsWholeText())
                return false;
        }
        return true;
    };
    report(QStringLiteral("%1 messages of %2 characters: open").arg(chat.messages().size()).arg(characters),
           runUntil(allWhole, [&] { panel.makeView(); }));
    std::printf("chat.json: %lld bytes\n", qlonglong(QFileInfo(panel.dir.filePath(u"chat.json"_s)).size()));
    auto* field = panel.view->findChild<ChatTextEditor*>(u"chatTextEditor"_s);
    for (int turn = 1; turn <= turns; ++turn) {
        SseTranscript transcript;
        const QString reply = words(characters, &transcript, 40, 4);
        panel.server.replyStream(transcript.done());
        const QString sent = QStringLiteral("question %1: what is due this week?").arg(turn);
        field->setFocus();
        field->setPlainText(sent);
        report(QStringLiteral("turn %1: send").arg(turn),
               runUntil(
                   [&] {
                       for (const MessageBubble* b : bubbles()) {
                           if (b->isUser() && b->message().text == sent)
                               return b->showsWholeText();
                       }
                       return false;
                   },
                   [&] { QTest::keyClick(field, Qt::Key_Return); }));
        report(QStringLiteral("turn %1: streamed reply").arg(turn),
               runUntil(
                   [&] {
                       if (chat.isBusy() || chat.messages().last().text.trimmed() != reply.trimmed())
                           return false;
                       return allWhole();
                   },
                   [] {}));
    }
    QTemporaryDir elsewhere;
    const JSONFileStore copy(elsewhere.filePath(u"chat.json"_s));
    for (int i = 0; i < 5; ++i) {
        const double cpu = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        copy.save(chat.messages());
        std::printf("one save of the history on this thread: wall %lld ms, CPU %.0f ms\n", wall.elapsed(),
                    threadCpuMs() - cpu);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args[0] == u"history"_s) {
        fullHistory(args.size() > 1 ? args[1].toInt() : 43'000, args.size() > 2 ? args[2].toInt() : 5);
        return 0;
    }
    if (args.size() == 3 && args[0] == u"opened"_s) {
        opened(test::ReplyShape(shapeNames().indexOf(args[1])), args[2].toInt());
        return 0;
    }
    if (args.size() == 4 && args[0] == u"shape"_s) {
        shaped(test::ReplyShape(shapeNames().indexOf(args[1])), Delivery(deliveryNames().indexOf(args[2])),
               args[3].toInt());
        return 0;
    }
    if (!args.isEmpty() && args[0] == u"field"_s) {
        // As the program has it: large buffers mapped apart.
        mapLargeBuffersApart();
        const int characters = args.size() > 1 ? args[1].toInt() : 250'000;
        fieldResizedAndSent(u"short"_s, QStringLiteral("the essay is due on Friday, and bio lab."));
        fieldResizedAndSent(u"one paragraph"_s,
                            test::replyPieces(test::ReplyShape::paragraph, characters).join(QString()));
        fieldResizedAndSent(u"many lines"_s, manyLines(characters));
        fieldResizedAndSent(u"one word"_s,
                            test::replyPieces(test::ReplyShape::word, characters).join(QString()));
        return 0;
    }
    if (!args.isEmpty() && args[0] == u"typing"_s) {
        QList<int> sizes;
        for (int i = 1; i < args.size(); ++i)
            sizes << args[i].toInt();
        if (sizes.isEmpty())
            sizes = {250'000, 4'000'000};
        for (int characters : sizes) {
            for (test::ReplyShape shape : {test::ReplyShape::paragraphs, test::ReplyShape::paragraph,
                                           test::ReplyShape::line, test::ReplyShape::word})
                typed(shape, characters);
        }
        return 0;
    }
    const bool shapesOnly = !args.isEmpty() && args[0] == u"shapes"_s;
    QList<int> sizes;
    for (int i = shapesOnly ? 1 : 0; i < args.size(); ++i)
        sizes << args[i].toInt();
    if (shapesOnly) {
        if (sizes.isEmpty())
            sizes = {50'000, 200'000, 1'000'000};
        for (int characters : sizes) {
            for (test::ReplyShape shape : {test::ReplyShape::paragraphs, test::ReplyShape::paragraph,
                                           test::ReplyShape::line, test::ReplyShape::word}) {
                for (Delivery delivery : {Delivery::burst, Delivery::paced, Delivery::onePiece})
                    shaped(shape, delivery, characters);
            }
        }
        return 0;
    }
    if (sizes.isEmpty())
        sizes = {10'000, 50'000, 150'000};
    for (bool paced : {false, true}) {
        for (int characters : sizes)
            streamed(characters, paced);
    }
    pasted();
    return 0;
}
