// A seeded random run through the real chat panel under a real X server with openbox, over the real
// coordinator and chat service with a scripted model: texts pasted into the field (short, or up to
// its cap as one paragraph, many lines or one word), keys typed, the panel resized and dragged
// between its default and smallest size, messages sent (answered shortly, at length, or with
// proposals until 21 cards wait, among them a reminder titled with a long link and setting changes
// of long keys), cards confirmed and rejected by the real pointer or from the field by Tab and a key,
// the transcript scrolled by the real wheel, and the app restarted over the same history. After
// every step: the window never went 3 s without answering (a paste of a whole paragraph at the cap
// still costs it about a second: the bound leaves a busy two-core machine its margin) nor spent 6 s
// of the GUI thread's CPU without a pause, every pending card shows its Confirm and
// Reject buttons whole inside the panel's width, a paste never takes the field past its cap, the
// cards and the history outlive a restart, and the transcript shows the history and what was sent.
//
// By default a short run of 60 steps (or 75 s, whichever ends first); to run it long by hand:
//   WOBBLEFEN_CHAT_RUN_SECONDS=600 WOBBLEFEN_CHAT_RUN_SEED=7 tests/wrappers/x11.sh
//     build/tests/ui/ui_chat_panel_x11_tests --gtest_filter='ChatPanelRandomRun.*'
// WOBBLEFEN_CHAT_RUN_STEPS bounds the steps (with SECONDS set, 0 means no bound),
// WOBBLEFEN_CHAT_RUN_STALL_MS and WOBBLEFEN_CHAT_RUN_BUSY_MS bound the stall and busy stretch, and
// WOBBLEFEN_CHAT_RUN_TRACE=1 prints every step. A failure names its seed and step; the same seed
// runs the same steps again.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"
#include "GuiThreadWatch.h"
#include "RealPointer.h"

#include "actions/ProposalManager.h"
#include "core/FreedMemory.h"
#include "core/MonotonicClock.h"
#include "support/ReplyPieces.h"
#include "support/SeededRun.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/StampedButton.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <deque>
#include <iostream>
#include <numeric>
#include <random>

namespace wobblefen::test {
namespace {

enum class Kind { paste, type, resize, drag, send, clickCard, keyCard, scroll, restart };
constexpr int kKinds = 9;
const char* const kKindNames[kKinds] = {"paste",      "type",     "resize", "drag",   "send",
                                        "click card", "key card", "scroll", "restart"};
// How often each kind is drawn, out of their sum.
constexpr int kWeights[kKinds] = {12, 10, 7, 8, 20, 7, 7, 9, 3};

constexpr int kMostCards = 21;

const char* const kConfirm = "proposalConfirmButton";
const char* const kReject = "proposalRejectButton";

struct Tally {
    qint64 steps = 0;
    GuiCost worst;
    qint64 worstStallStep = 0;
};

class ChatPanelRandomRun : public ChatWidgetsTest {
protected:
    void SetUp() override {
        // As the program has it: each large buffer mapped apart.
        mapLargeBuffersApart();
        ChatWidgetsTest::SetUp();
        ASSERT_TRUE(openPanel());
    }
    void TearDown() override {
        controller.reset();
        ChatWidgetsTest::TearDown();
    }

    ChatPanel* panel() { return controller->panel(); }
    ChatView* view() { return controller->view()->chatView(); }
    ChatTextEditor* field() { return controller->view()->inputView()->editor(); }

    // A controller over the present coordinator, its panel shown.
    void showPanel() {
        controller = std::make_unique<ChatPanelController>(*coordinator, source, clock, scheduler,
                                                           ChatPanelController::Shell{}, nullptr);
        controller->showChatOverlay();
    }
    bool panelOpen() {
        return controller && panel()->isVisible() && panel()->windowHandle() &&
               panel()->windowHandle()->isExposed() && !controller->isAnimating() && view();
    }
    bool openPanel() {
        showPanel();
        if (!QTest::qWaitFor([this] { return panelOpen(); }, 10000))
            return false;
        return activate();
    }
    // The keyboard goes to the panel, as a person's would after clicking into it.
    bool activate() {
        panel()->activateWindow();
        return QTest::qWaitForWindowActive(panel(), 5000);
    }

    // ---- Where things are -----------------------------------------------------------------------

    QWidget* cardViewport() { return view()->bannerScroll()->viewport(); }
    QRect inCardViewport(const QWidget* widget) {
        return {widget->mapTo(cardViewport(), QPoint(0, 0)), widget->size()};
    }
    bool wholeInCardViewport(const QWidget* widget) {
        return widget->isVisible() && cardViewport()->rect().contains(inCardViewport(widget));
    }
    QStringList pendingIds() const {
        QStringList ids;
        for (const RuleProposal& p : coordinator->pendingProposals())
            ids << p.proposalId;
        return ids;
    }
    QStringList cardIds() {
        QStringList ids;
        for (const ProposalCard* card : view()->proposalCards())
            ids << card->proposal().proposalId;
        return ids;
    }
    bool cardsFollowPending() { return cardIds() == pendingIds(); }
    bool bubblesFollowHistory() {
        const QList<MessageBubble*> bubbles = view()->bubbles();
        const QList<ChatMessage>& messages = chat().messages();
        if (bubbles.size() != messages.size())
            return false;
        for (qsizetype i = 0; i < bubbles.size(); ++i) {
            if (bubbles[i]->message().id != messages[i].id || !bubbles[i]->showsWholeText())
                return false;
        }
        return true;
    }

    // Where the newest request of `text` is in the history, or -1.
    qsizetype indexOfSent(const QString& text) {
        const QList<ChatMessage>& messages = chat().messages();
        for (qsizetype i = messages.size() - 1; i >= 0; --i)
            if (messages[i].role == ChatMessage::Role::user)
                return messages[i].text == text ? i : -1;
        return -1;
    }
    QString describeHistory() {
        QStringList lines;
        const QList<ChatMessage>& messages = chat().messages();
        for (qsizetype i = std::max<qsizetype>(0, messages.size() - 4); i < messages.size(); ++i)
            lines << QStringLiteral("message %1, %2, %3 characters: %4")
                         .arg(i)
                         .arg(enumName(messages[i].role))
                         .arg(messages[i].text.size())
                         .arg(messages[i].text.left(160));
        return lines.join(QStringLiteral("\n  "));
    }

    // Every message shown whole and every pending proposal as a card: the panel has caught up.
    bool atRest() { return controller && panelOpen() && bubblesFollowHistory() && cardsFollowPending(); }
    // What `action` costs the window until `done` holds and the panel has come to rest.
    GuiCost measure(const std::function<void()>& action, const std::function<bool()>& done,
                    int timeoutMs = 30'000) {
        return costOf(action, settled([&] { return done() && atRest(); }), timeoutMs);
    }

    // ---- The steps ------------------------------------------------------------------------------
    // Each does what a person or the model does, measured from its start until the panel has come
    // to rest, and tells what it did.

    GuiCost paste(QString& told) {
        const qint64 shape = dice.below(8);
        QString text;
        if (shape < 5) {
            static const QStringList shortTexts{
                QStringLiteral("the essay is due on Friday, and bio lab."),
                QStringLiteral("Can you remind me about the dentist?\nAnd the seminar."),
                QStringLiteral("  spaced out text  "), QStringLiteral("\u00e9t\u00e9 \u2014 caf\u00e9 \U0001F600"),
                longLink()};
            text = shortTexts[dice.below(shortTexts.size())];
        } else {
            text = longTexts[shape - 5].second;
        }
        const bool replace = dice.percent(40);
        told = QStringLiteral("paste %1 (%2 characters)%3")
                   .arg(shape < 5 ? QStringLiteral("a short text") : QLatin1String(longTexts[shape - 5].first))
                   .arg(text.size())
                   .arg(replace ? QStringLiteral(" over everything") : QString());
        ChatTextEditor* editor = field();
        editor->setFocus(Qt::MouseFocusReason);
        QGuiApplication::clipboard()->setText(text);
        const GuiCost cost = measure(
            [editor, replace] {
                if (replace)
                    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
            },
            [] { return true; });
        if (replace && text.size() <= cap && editor->toPlainText() != text)
            problems << QStringLiteral("the field does not hold the text pasted over everything");
        if (replace)
            typedInField = 0;
        return cost;
    }

    GuiCost type(QString& told) {
        ChatTextEditor* editor = field();
        editor->setFocus(Qt::MouseFocusReason);
        const QString before = editor->toPlainText();
        static const QStringList words{QStringLiteral(" ok"), QStringLiteral("and then?"),
                                       QStringLiteral(" x"), QStringLiteral(" and sure.")};
        const qint64 what = dice.below(3);
        QString expected;
        std::function<void()> keys;
        qsizetype typed = 0;
        if (what == 0) {
            const QString word = words[dice.below(words.size())];
            typed = word.size();
            told = QStringLiteral("type \"%1\" at the end").arg(word);
            if (before.size() + word.size() <= cap)
                expected = before + word;
            keys = [editor, word] {
                QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
                QTest::keyClicks(editor, word);
            };
        } else if (what == 1) {
            const int n = int(dice.between(1, 6));
            told = QStringLiteral("%1 backspaces at the end").arg(n);
            // A backspace takes a whole character, though it be two code units.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, before);
            graphemes.toEnd();
            for (int i = 0; i < n && graphemes.position() > 0; ++i)
                graphemes.toPreviousBoundary();
            expected = before.left(graphemes.position());
            keys = [editor, n] {
                QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
                for (int i = 0; i < n; ++i)
                    QTest::keyClick(editor, Qt::Key_Backspace);
            };
        } else {
            told = QStringLiteral("arrows, Home and a letter");
            typed = 1;
            keys = [editor] {
                QTest::keyClick(editor, Qt::Key_Left);
                QTest::keyClick(editor, Qt::Key_Left);
                QTest::keyClick(editor, Qt::Key_Up);
                QTest::keyClick(editor, Qt::Key_Home);
                QTest::keyClick(editor, Qt::Key_Right);
                QTest::keyClick(editor, Qt::Key_Q);
            };
        }
        const GuiCost cost = measure(keys, [] { return true; });
        // Keys are not held to the cap, only what comes in by a paste.
        typedInField += typed;
        if (!expected.isNull() && editor->toPlainText() != expected)
            problems << QStringLiteral("the field holds %1 characters after the keys, not the %2 expected")
                            .arg(editor->toPlainText().size())
                            .arg(expected.size());
        return cost;
    }

    QSize someSize() {
        const QSize min = ChatPanelController::kMinSize;
        const QSize max = ChatPanelController::kDefaultSize;
        switch (dice.below(4)) {
        case 0:
            return min;
        case 1:
            return max;
        default:
            return {int(dice.between(min.width(), max.width())), int(dice.between(min.height(), max.height()))};
        }
    }

    GuiCost resize(QString& told) {
        const QSize size = someSize();
        told = QStringLiteral("resize to %1x%2").arg(size.width()).arg(size.height());
        const GuiCost cost =
            measure([&] { panel()->resize(size); }, [&] { return panel()->size() == size; });
        if (panel()->size() != size)
            problems << QStringLiteral("the panel is %1x%2").arg(panel()->width()).arg(panel()->height());
        return cost;
    }

    // A drag of an edge over several frames, to a new size and at times back.
    GuiCost drag(QString& told) {
        const QRect from = panel()->geometry();
        const QSize size = someSize();
        const bool leftEdge = dice.percent(50);
        const bool back = dice.percent(40);
        const int frames = int(dice.between(4, 24));
        QRect to(from.topLeft(), size);
        if (leftEdge)
            to.moveRight(from.right());
        told = QStringLiteral("drag the %1 edge to %2x%3 in %4 frames%5")
                   .arg(leftEdge ? QStringLiteral("left") : QStringLiteral("bottom-right"))
                   .arg(size.width())
                   .arg(size.height())
                   .arg(frames)
                   .arg(back ? QStringLiteral(" and back") : QString());
        const QRect last = back ? from : to;
        const int all = back ? 2 * frames : frames;
        int frame = 0;
        QTimer timer;
        timer.setInterval(16);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++frame;
            const int along = frame <= frames ? frame : all - frame;
            const auto mix = [&](int a, int b) { return a + (b - a) * along / frames; };
            panel()->setGeometry(QRect(QPoint(mix(from.left(), to.left()), from.top()),
                                       QPoint(mix(from.right(), to.right()), mix(from.bottom(), to.bottom()))));
            if (frame == all)
                timer.stop();
        });
        const GuiCost cost =
            measure([&] { timer.start(); }, [&] { return frame == all && panel()->size() == last.size(); });
        if (panel()->size() != last.size())
            problems << QStringLiteral("the panel is %1x%2 after the drag").arg(panel()->width()).arg(panel()->height());
        return cost;
    }

    // One proposal the model asks for, of a kind drawn at random, as an action of its fenced block.
    QString proposalAction() {
        const int n = ++proposalsMade;
        const QString id = QStringLiteral("run-%1").arg(n);
        switch (dice.below(4)) {
        case 0: {
            const QString title =
                dice.percent(50) ? longLink() : QStringLiteral("Email Prof. Pledo about lab %1").arg(n);
            return QStringLiteral(R"({"type":"propose_reminder","proposalId":"%1","title":"%2","due":"2025-03-09T08:00:00Z"})")
                .arg(id, title);
        }
        case 1:
            return QStringLiteral(
                       R"({"type":"propose_calendar_event","proposalId":"%1","title":"Study group %2 in the )"
                       R"(library's third floor room","start":"2025-03-08T14:00:00Z","end":"2025-03-08T15:00:00Z"})")
                .arg(id)
                .arg(n);
        case 2: {
            static const char* const keys[] = {"calendarSyncIntervalMinutes", "canvasDeadlineReminderHours",
                                               "cloudSyncIntervalMinutes"};
            return QStringLiteral(R"({"type":"update_settings","proposalId":"%1","key":"%2","value":"%3"})")
                .arg(id, QLatin1String(keys[dice.below(3)]))
                .arg(30 + n);
        }
        default:
            return QStringLiteral(R"({"type":"propose_rule","proposalId":"%1","rule":{"name":"Keep the study )"
                                  R"(feeds closed %2","applicationMatch":["mpv"],"thresholdMinutes":%3}})")
                .arg(id)
                .arg(n)
                .arg(10 + n % 50);
        }
    }

    GuiCost send(QString& told) {
        ChatTextEditor* editor = field();
        editor->setFocus(Qt::MouseFocusReason);
        if (editor->toPlainText().trimmed().isEmpty()) {
            QTest::keyClicks(editor, QStringLiteral("what about tomorrow?"));
            QCoreApplication::processEvents();
        }
        const QString sent = editor->toPlainText().trimmed();

        // The model's answer: short, long, or with proposals while fewer than 21 cards wait.
        const qint64 room = kMostCards - coordinator->pendingProposals().size();
        const qint64 roll = dice.below(10);
        QString reply;
        QString answer = QStringLiteral("Got it.");
        int proposed = 0;
        if (roll < 4 && room > 0) {
            proposed = int(dice.between(1, std::min<qint64>(room, dice.percent(40) ? 8 : 3)));
            QStringList actions;
            for (int i = 0; i < proposed; ++i)
                actions << proposalAction();
            answer = QStringLiteral("I can set that up; confirm it in the cards.");
            reply = answer + QStringLiteral("\n```rurez-actions\n{\"actions\":[") + actions.join(u',') +
                    QStringLiteral("]}\n```");
            told = QStringLiteral("send %1 characters; %2 proposals back").arg(sent.size()).arg(proposed);
        } else if (roll < 6) {
            const auto shape = ReplyShape(dice.below(4));
            const int characters = int(dice.between(2'000, 120'000));
            answer = replyPieces(shape, characters).join(QString()).trimmed() + QStringLiteral(" Done.");
            reply = answer;
            told = QStringLiteral("send %1 characters; a reply of %2 characters (shape %3) back")
                       .arg(sent.size())
                       .arg(answer.size())
                       .arg(int(shape));
        } else {
            reply = answer;
            told = QStringLiteral("send %1 characters; a short reply back").arg(sent.size());
        }
        // Streamed in a few pieces, as a service sends it.
        SseTranscript transcript;
        const qsizetype piece = std::max<qsizetype>(1, reply.size() / 4 + 1);
        for (qsizetype at = 0; at < reply.size(); at += piece)
            transcript.text(reply.mid(at, piece));
        server.replyStream(transcript.done());

        const qsizetype pendingBefore = coordinator->pendingProposals().size();
        const qsizetype storedBefore = chat().messages().size();
        const auto answered = [&] {
            if (chat().isBusy())
                return false;
            if (chat().lastError())
                return true;
            const QList<ChatMessage>& messages = chat().messages();
            return !messages.isEmpty() && messages.last().role != ChatMessage::Role::user &&
                   indexOfSent(sent) >= 0 && bubblesFollowHistory() && cardsFollowPending();
        };
        const GuiCost cost = measure([editor] { QTest::keyClick(editor, Qt::Key_Return); }, answered, 60'000);

        if (chat().lastError()) {
            problems << QStringLiteral("the turn failed: %1").arg(*chat().lastError());
            return cost;
        }
        const QList<ChatMessage>& messages = chat().messages();
        if (!answered()) {
            problems << QStringLiteral("the turn did not come to rest within a minute (%1 messages, %2 before)")
                            .arg(messages.size())
                            .arg(storedBefore)
                     << describeHistory();
            return cost;
        }
        sentTexts << sent;
        typedInField = 0;
        // The reply follows the request: its text, with the proposals' block taken out.
        const qsizetype at = indexOfSent(sent);
        if (at + 1 >= messages.size() || messages[at + 1].role != ChatMessage::Role::assistant ||
            messages[at + 1].text != answer)
            problems << QStringLiteral("the reply after the request is not the one sent") << describeHistory();
        if (!editor->toPlainText().isEmpty())
            problems << QStringLiteral("the field still holds %1 characters after the send")
                            .arg(editor->toPlainText().size());
        if (coordinator->pendingProposals().size() != pendingBefore + proposed)
            problems << QStringLiteral("%1 cards wait after %2 proposals to %3 waiting")
                            .arg(coordinator->pendingProposals().size())
                            .arg(proposed)
                            .arg(pendingBefore)
                     << reply.right(600) << describeHistory();
        return cost;
    }

    // A card, the first, the last or any, confirmed or rejected by the real pointer or from the field
    // by the keyboard.
    GuiCost decide(bool byKeys, QString& told) {
        const QList<ProposalCard*> cards = view()->proposalCards();
        const qint64 where = dice.below(3);
        const int at = where == 0 ? 0 : where == 1 ? int(cards.size()) - 1 : int(dice.below(cards.size()));
        ProposalCard* card = cards[at];
        const RuleProposal proposal = card->proposal();
        const bool confirm = dice.percent(60);
        auto* button = card->findChild<StampedButton*>(QLatin1String(confirm ? kConfirm : kReject));
        const Qt::Key decider = dice.percent(50) ? Qt::Key_Space : Qt::Key_Return;
        told = QStringLiteral("%1 card %2 of %3 (%4) by %5")
                   .arg(confirm ? QStringLiteral("confirm") : QStringLiteral("reject"))
                   .arg(at + 1)
                   .arg(cards.size())
                   .arg(proposal.proposalId,
                        byKeys ? (decider == Qt::Key_Space ? QStringLiteral("Tab and Space")
                                                           : QStringLiteral("Tab and Return"))
                               : QStringLiteral("a click"));
        if (!button) {
            problems << QStringLiteral("the card has no %1").arg(QLatin1String(confirm ? kConfirm : kReject));
            return {};
        }
        const auto gone = [&] { return !pendingIds().contains(proposal.proposalId) && cardsFollowPending(); };
        QString missed;
        const auto action = [&] {
            if (byKeys) {
                ChatTextEditor* editor = field();
                editor->setFocus(Qt::MouseFocusReason);
                const qsizetype tabs = view()->bannerFocusOrder().indexOf(button) + 1;
                for (qsizetype i = 0; i < tabs; ++i)
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : editor, Qt::Key_Tab);
                if (QApplication::focusWidget() != button) {
                    const QWidget* focus = QApplication::focusWidget();
                    missed = QStringLiteral("%1 Tabs from the field reached %2, not the button")
                                 .arg(tabs)
                                 .arg(focus ? focus->objectName() : QStringLiteral("nothing"));
                    return;
                }
                if (!wholeInCardViewport(button))
                    missed = QStringLiteral("the button Tab reached is not in sight");
                QTest::keyClick(button, decider);
                return;
            }
            view()->bannerScroll()->ensureWidgetVisible(button);
            QCoreApplication::processEvents();
            if (!wholeInCardViewport(button)) {
                missed = QStringLiteral("the button cannot be brought whole into sight");
                return;
            }
            const QPoint centre = button->mapToGlobal(button->rect().center());
            RealPointer::moveTo(centre);
            if (QApplication::widgetAt(centre) != button) {
                const QWidget* there = QApplication::widgetAt(centre);
                missed = QStringLiteral("the pointer over the button is over %1")
                             .arg(there ? there->objectName() : QStringLiteral("nothing"));
                return;
            }
            RealPointer::click(1);
        };
        const GuiCost cost = measure(action, [&] { return !missed.isEmpty() || gone(); });
        if (!missed.isEmpty()) {
            problems << missed;
            return cost;
        }
        if (!gone()) {
            problems << QStringLiteral("the card is still there");
            return cost;
        }
        const std::optional<RuleProposal> decided = coordinator->proposals().proposal(proposal.proposalId);
        const RuleProposal::Status status = confirm ? RuleProposal::Status::confirmed : RuleProposal::Status::rejected;
        if (!decided || decided->status != status)
            problems << QStringLiteral("the proposal is not %1").arg(confirm ? "confirmed" : "rejected");
        ++(confirm ? confirmed : rejected);
        return cost;
    }

    GuiCost scroll(QString& told) {
        QScrollBar* bar = view()->transcript()->verticalScrollBar();
        const qint64 how = dice.below(5);
        std::function<void()> action;
        if (how < 3) {
            const bool down = dice.percent(50);
            const int notches = int(dice.between(1, 8));
            told = QStringLiteral("wheel %1 notches %2").arg(notches).arg(down ? "down" : "up");
            QWidget* viewport = view()->transcript()->viewport();
            action = [viewport, down, notches] {
                RealPointer::moveTo(viewport->mapToGlobal(viewport->rect().center()));
                for (int i = 0; i < notches; ++i)
                    RealPointer::click(down ? 5 : 4);
            };
        } else {
            const bool top = how == 3;
            told = top ? QStringLiteral("scroll to the top") : QStringLiteral("scroll to the end");
            action = [bar, top] { bar->setValue(top ? bar->minimum() : bar->maximum()); };
        }
        // At rest: the bar has kept its place for a while.
        auto last = std::make_shared<int>(-1);
        return measure(action, [bar, last] { return std::exchange(*last, bar->value()) == bar->value(); });
    }

    // The app quit and started again over the same data folder, its panel opened.
    GuiCost restart(QString& told) {
        told = QStringLiteral("restart over %1 messages and %2 cards")
                   .arg(chat().messages().size())
                   .arg(coordinator->pendingProposals().size());
        const QStringList pendingBefore = pendingIds();
        const QList<ChatMessage> messagesBefore = chat().messages();
        typedInField = 0; // the new panel's field is empty
        const GuiCost cost = measure(
            [this] {
                controller.reset();
                coordinator.reset();
                environment.reset();
                ChatWidgetsTest::SetUp();
                // As the app's start-up does: what the stores hold is published.
                coordinator->refresh();
                showPanel();
            },
            [] { return true; });
        if (!panelOpen()) {
            problems << QStringLiteral("the panel did not open");
            return cost;
        }
        if (!activate())
            problems << QStringLiteral("the panel did not take the keyboard");
        if (pendingIds() != pendingBefore)
            problems << QStringLiteral("the cards after the restart are %1, before %2")
                            .arg(pendingIds().join(u' '), pendingBefore.join(u' '));
        if (chat().messages().size() != messagesBefore.size())
            problems << QStringLiteral("%1 messages after the restart, %2 before")
                            .arg(chat().messages().size())
                            .arg(messagesBefore.size());
        else
            for (qsizetype i = 0; i < messagesBefore.size(); ++i)
                if (chat().messages()[i].id != messagesBefore[i].id || chat().messages()[i].text != messagesBefore[i].text)
                    problems << QStringLiteral("message %1 changed over the restart").arg(i);
        return cost;
    }

    // ---- After every step -----------------------------------------------------------------------

    void check(const GuiCost& cost) {
        if (cost.stall > stallBound)
            problems << QStringLiteral("the window went %1 ms without answering").arg(cost.stall);
        if (cost.busy > busyBound)
            problems << QStringLiteral("the GUI thread was busy %1 ms without a pause").arg(cost.busy);

        // Every pending card, in order, with Confirm and Reject whole inside the panel's width.
        if (!cardsFollowPending())
            problems << QStringLiteral("the cards %1 do not follow the pending proposals %2")
                            .arg(cardIds().join(u' '), pendingIds().join(u' '));
        if (coordinator->pendingProposals().size() > kMostCards)
            problems << QStringLiteral("%1 cards wait").arg(coordinator->pendingProposals().size());
        // (Hidden with no card to show, the cards' area keeps the width it last had.)
        const int visibleRight = cardViewport()->mapTo(panel(), QPoint(cardViewport()->width(), 0)).x();
        if (!view()->proposalCards().isEmpty() && visibleRight > panel()->width())
            problems << QStringLiteral("the cards' area ends at %1 in a panel %2 wide")
                            .arg(visibleRight)
                            .arg(panel()->width());
        for (ProposalCard* card : view()->proposalCards()) {
            for (const char* name : {kConfirm, kReject}) {
                auto* button = card->findChild<StampedButton*>(QLatin1String(name));
                if (!button) {
                    problems << QStringLiteral("card %1 has no %2").arg(card->proposal().proposalId, QLatin1String(name));
                    continue;
                }
                const QRect at = inCardViewport(button);
                const int inPanel = button->mapTo(panel(), QPoint(0, 0)).x();
                if (button->isHidden() || button->width() < button->sizeHint().width() ||
                    button->height() < button->sizeHint().height() || at.left() < 0 ||
                    at.right() >= cardViewport()->width() || inPanel < 0 ||
                    inPanel + button->width() > panel()->width())
                    problems << QStringLiteral("card %1's %2 is %3x%4 at %5 (asks %6x%7) in a width of %8")
                                    .arg(card->proposal().proposalId, QLatin1String(name))
                                    .arg(button->width())
                                    .arg(button->height())
                                    .arg(at.left())
                                    .arg(button->sizeHint().width())
                                    .arg(button->sizeHint().height())
                                    .arg(cardViewport()->width());
            }
        }

        // The field within its cap, but for keys typed into it since it was emptied or pasted over (the
        // cap holds what comes in by a paste: a key typed into a full field is taken).
        const qsizetype held = field()->toPlainText().size();
        if (held > cap + typedInField || controller->view()->inputView()->input().size() > cap + typedInField)
            problems << QStringLiteral("the field holds %1 characters, %2 of them typed").arg(held).arg(typedInField);

        // The transcript shows the history, whose requests are the texts sent, the newest kept.
        if (!bubblesFollowHistory())
            problems << QStringLiteral("the transcript's %1 bubbles do not show the %2 messages whole")
                            .arg(view()->bubbles().size())
                            .arg(chat().messages().size());
        QStringList asked;
        for (const ChatMessage& m : chat().messages())
            if (m.role == ChatMessage::Role::user)
                asked << m.text;
        if (asked.size() > sentTexts.size() || sentTexts.mid(sentTexts.size() - asked.size()) != asked)
            problems << QStringLiteral("the history's %1 requests are not the last texts sent").arg(asked.size());
    }

    FakeChatPanelSource source;
    SystemMonotonicClock clock;
    std::unique_ptr<ChatPanelController> controller;

    Dice dice{0};
    const qsizetype cap = kFieldCharacterCap;
    qint64 stallBound = 3000;
    qint64 busyBound = 6000;
    // Over the cap: a paste keeps the cap's worth.
    const QList<std::pair<const char*, QString>> longTexts{
        {"one paragraph", replyPieces(ReplyShape::paragraph, int(kFieldCharacterCap) + 100).join(QString())},
        {"many lines", manyLines(int(kFieldCharacterCap) + 100)},
        {"one word", replyPieces(ReplyShape::word, int(kFieldCharacterCap) + 100).join(QString())},
    };
    QStringList sentTexts;
    // Characters typed into the field since it was last emptied or pasted over.
    qsizetype typedInField = 0;
    QStringList problems;
    int proposalsMade = 0;
    int confirmed = 0;
    int rejected = 0;
};

TEST_F(ChatPanelRandomRun, TheWindowAnswersAndEveryCardFieldAndTranscriptHoldsThroughARandomRun) {
    // By default a seed whose first 60 steps paste and send a text at the cap, fill the panel with
    // 21 cards and restart with cards waiting.
    const quint64 seed = quint64(setting("WOBBLEFEN_CHAT_RUN_SEED", 1));
    const qint64 seconds = setting("WOBBLEFEN_CHAT_RUN_SECONDS", 0);
    const qint64 steps = setting("WOBBLEFEN_CHAT_RUN_STEPS", seconds > 0 ? 0 : 60);
    // Left to itself the run also ends after 75 s, within CTest's time on a slow machine.
    const qint64 limitMs = seconds > 0                                          ? seconds * 1000
                           : qEnvironmentVariableIsSet("WOBBLEFEN_CHAT_RUN_STEPS") ? 0
                                                                                   : 75'000;
    const bool trace = setting("WOBBLEFEN_CHAT_RUN_TRACE", 0) != 0;
    stallBound = setting("WOBBLEFEN_CHAT_RUN_STALL_MS", 3000);
    busyBound = setting("WOBBLEFEN_CHAT_RUN_BUSY_MS", 2 * stallBound);
    dice = Dice(seed);
    ASSERT_EQ(field()->characterCap(), cap);

    Tally tallies[kKinds];
    std::deque<QString> recent; // the last steps, told with a failure
    int mostCards = 0;
    QElapsedTimer wall;
    wall.start();
    qint64 step = 1;
    for (; (steps <= 0 || step <= steps) && (limitMs <= 0 || wall.elapsed() < limitMs); ++step) {
        int roll = int(dice.below(std::accumulate(std::begin(kWeights), std::end(kWeights), 0)));
        int k = 0;
        while (roll >= kWeights[k])
            roll -= kWeights[k++];
        auto kind = Kind(k);
        if ((kind == Kind::clickCard || kind == Kind::keyCard) && view()->proposalCards().isEmpty())
            kind = Kind::send;
        QString told;
        GuiCost cost;
        switch (kind) {
        case Kind::paste:
            cost = paste(told);
            break;
        case Kind::type:
            cost = type(told);
            break;
        case Kind::resize:
            cost = resize(told);
            break;
        case Kind::drag:
            cost = drag(told);
            break;
        case Kind::send:
            cost = send(told);
            break;
        case Kind::clickCard:
            cost = decide(false, told);
            break;
        case Kind::keyCard:
            cost = decide(true, told);
            break;
        case Kind::scroll:
            cost = scroll(told);
            break;
        case Kind::restart:
            cost = restart(told);
            break;
        }
        check(cost);
        Tally& tally = tallies[int(kind)];
        ++tally.steps;
        if (cost.stall > tally.worst.stall)
            tally.worstStallStep = step;
        tally.worst.stall = std::max(tally.worst.stall, cost.stall);
        tally.worst.busy = std::max(tally.worst.busy, cost.busy);
        mostCards = std::max(mostCards, int(coordinator->pendingProposals().size()));

        const QString line = QStringLiteral("step %1: %2 [%3x%4, %5 cards, field %6] stall %7 ms, busy %8 ms")
                                 .arg(step)
                                 .arg(told)
                                 .arg(panel()->width())
                                 .arg(panel()->height())
                                 .arg(coordinator->pendingProposals().size())
                                 .arg(field()->toPlainText().size())
                                 .arg(cost.stall)
                                 .arg(cost.busy);
        if (trace)
            std::cout << line.toStdString() << std::endl;
        recent.push_back(line);
        if (recent.size() > 30)
            recent.pop_front();
        if (!problems.isEmpty()) {
            QString text = QStringLiteral("seed %1, step %2:\n  ").arg(seed).arg(step) +
                           problems.join(QStringLiteral("\n  ")) + QStringLiteral("\nlast steps:\n  ");
            for (const QString& r : recent)
                text += r + QStringLiteral("\n  ");
            ADD_FAILURE() << text.toStdString();
            break;
        }
    }

    std::cout << "chat panel random run: seed " << seed << ", " << step - 1 << " steps in "
              << wall.elapsed() / 1000 << " s, " << proposalsMade << " proposals (" << confirmed
              << " confirmed, " << rejected << " rejected, at most " << mostCards << " waiting), "
              << sentTexts.size() << " sends\n  kind        steps  longest stall (step)  longest busy\n";
    for (int k = 0; k < kKinds; ++k) {
        const Tally& t = tallies[k];
        std::printf("  %-10s %6lld %9lld ms (%5lld) %10lld ms\n", kKindNames[k], t.steps, t.worst.stall,
                    t.worstStallStep, t.worst.busy);
    }
    std::fflush(stdout);
}

} // namespace
} // namespace wobblefen::test
