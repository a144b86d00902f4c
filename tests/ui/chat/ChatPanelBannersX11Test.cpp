// The chat panel's banners and proposal cards under a real X server with openbox, driven by the real
// pointer and wheel: at the panel's default size and at the smallest it allows, with none, a few or
// many proposals pending, every card keeps its text and buttons, each button can be scrolled to and
// clicked, the transcript keeps its share, and every chat error is read whole with Retry and Dismiss
// in reach. Before, the cards were laid in the column with no bound: six buried the transcript and
// the labels of their buttons, twenty-one were dashed strips without text or buttons, and a long
// error was cut after its third line.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"
#include "RealPointer.h"

#include "actions/ProposalManager.h"
#include "core/MonotonicClock.h"
#include "support/ScriptedModelPeer.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/StampedButton.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QToolButton>

#include <algorithm>
#include <random>

namespace wobblefen::test {
namespace {

// The part of `widget` on the screen: its rectangle, in global coordinates, cut by each widget it
// lies in.
QRect shownPart(const QWidget* widget) {
    QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        shown &= QRect(outer->mapToGlobal(QPoint(0, 0)), outer->size());
    return shown;
}

bool wholeInSight(const QWidget* widget) {
    return widget->isVisible() && !widget->size().isEmpty() &&
           shownPart(widget) == QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

std::string describe(const QWidget* widget) {
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QRect shown = shownPart(widget);
    return widget->objectName().toStdString() + " at " + std::to_string(global.y()) + "+" +
           std::to_string(global.height()) + ", shown " + std::to_string(shown.y()) + "+" +
           std::to_string(shown.height());
}

// The height `widget` asks for at its width.
int naturalHeight(const QWidget* widget) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                       : widget->sizeHint().height();
}

bool pointAt(QPoint global) {
    return RealPointer::moveTo(global);
}

// A press and release of the real pointer on the middle of `widget`.
bool clickOn(const QWidget* widget) {
    return pointAt(widget->mapToGlobal(widget->rect().center())) && RealPointer::click(1);
}

RuleProposal proposalNumber(int number) {
    // Each kind in turn, the first a calendar event, names long enough to wrap. Settled proposals are
    // remembered: every one made is a new change.
    static int made = 0;
    ++made;
    static const RuleProposal::Kind kinds[] = {
        RuleProposal::Kind::calendarEvent, RuleProposal::Kind::rule, RuleProposal::Kind::reminder,
        RuleProposal::Kind::settingsChange, RuleProposal::Kind::forgetMemory};
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("card-%1").arg(made);
    p.kind = kinds[number % 5];
    p.name = QStringLiteral("Card %1: keep the study feeds closed until the essay is done").arg(made);
    p.thresholdMinutes = 15;
    p.cooldownMinutes = 45 + number;
    p.createdAt = at("2025-03-07T08:00:00Z").addSecs(number * 60);
    switch (p.kind) {
    case RuleProposal::Kind::calendarEvent:
        p.payload = ProposedCalendarEvent{p.name,
                                          at("2025-03-08T14:00:00Z").addDays(number),
                                          at("2025-03-08T15:00:00Z").addDays(number),
                                          {},
                                          {}};
        break;
    case RuleProposal::Kind::reminder:
        p.payload = ProposedReminder{p.name, at("2025-03-09T08:00:00Z").addDays(number), {}};
        break;
    case RuleProposal::Kind::forgetMemory: {
        ProposedForget forget;
        forget.summary = QStringLiteral("%1 notes about the old flat and the landlord").arg(made + 2);
        p.payload = forget;
        break;
    }
    default:
        break;
    }
    return p;
}

class ChatPanelBannersX11Test : public ChatWidgetsTest {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        // No pet: the panel opens in the screen's corner, and nothing lies above it.
        controller = std::make_unique<ChatPanelController>(*coordinator, source, clock, scheduler,
                                                           ChatPanelController::Shell{}, nullptr);
        for (int i = 0; i < 8; ++i)
            chat().addNote(
                QStringLiteral("Note %1: a line long enough to wrap in a narrow panel, twice.").arg(i),
                std::nullopt);
        controller->showChatOverlay();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->panel()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->isAnimating(); }, 10000));
        // The transcript goes to its end half a second after it shows.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view()->firstScrollPending(); }, 10000));
    }
    void TearDown() override {
        controller.reset();
        ChatWidgetsTest::TearDown();
    }

    ChatPanel* panel() { return controller->panel(); }
    ChatView* view() { return controller->view()->chatView(); }

    void resizePanel(QSize size) {
        panel()->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->size() == size; }, 5000))
            << panel()->width() << "x" << panel()->height();
        QTest::qWait(100);
    }

    // Puts the real pointer over the banners; where they are on the screen.
    QRect pointAtBanners() {
        const QRect region = shownPart(view()->bannerStack());
        return !region.isEmpty() && pointAt(region.center()) ? region : QRect();
    }

    // One notch of the real wheel; false when it did not move `target`.
    static bool notch(const QWidget* target, bool down) {
        const int before = target->mapToGlobal(QPoint(0, 0)).y();
        if (!RealPointer::click(down ? 5 : 4))
            return false;
        return QTest::qWaitFor([&] { return target->mapToGlobal(QPoint(0, 0)).y() != before; }, 1500);
    }

    // Turns the wheel over the banners until `target` is wholly in sight; false when it cannot be.
    bool wheelInto(const QWidget* target) {
        const QRect region = pointAtBanners();
        if (region.isEmpty())
            return false;
        std::optional<bool> lastDown;
        int turns = 0;
        while (!wholeInSight(target)) {
            const bool down = target->mapToGlobal(QPoint(0, target->height())).y() > region.bottom();
            // Back and forth: it never fits between two notches.
            if (lastDown && *lastDown != down && ++turns > 1)
                return false;
            lastDown = down;
            if (!notch(target, down))
                return false;
        }
        return true;
    }

    // Turns the wheel over the banners from the top of `target` to its bottom; true when every row
    // of it came in sight on the way.
    bool wheelThrough(const QWidget* target) {
        const QRect region = pointAtBanners();
        if (region.isEmpty())
            return false;
        const auto top = [target] { return target->mapToGlobal(QPoint(0, 0)).y(); };
        while (top() < region.top())
            if (!notch(target, false))
                return false;
        while (top() > region.bottom())
            if (!notch(target, true))
                return false;
        if (shownPart(target).top() != top())
            return false;
        int seen = shownPart(target).bottom() - top();
        while (seen < target->height() - 1) {
            if (!notch(target, true))
                return false;
            const QRect shown = shownPart(target);
            if (shown.isEmpty() || shown.top() - top() > seen + 1)
                return false;
            seen = std::max(seen, shown.bottom() - top());
        }
        return true;
    }

    // Settles the cards a test left pending, so that the next count starts from none.
    void rejectAll() {
        for (const RuleProposal& p : QList<RuleProposal>(coordinator->pendingProposals()))
            coordinator->rejectProposal(p.proposalId);
        ASSERT_TRUE(QTest::qWaitFor([this] { return view()->proposalCards().isEmpty(); }, 5000));
    }

    void saveShot(const QString& name) {
        const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            panel()->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }

    FakeChatPanelSource source;
    SystemMonotonicClock clock;
    std::unique_ptr<ChatPanelController> controller;
};

const struct {
    const char* name;
    QSize size;
} kSizes[] = {{"default", ChatPanelController::kDefaultSize}, {"smallest", ChatPanelController::kMinSize}};

// The size (an index into kSizes) and the number of pending proposals.
class ChatPanelCardsX11Test : public ChatPanelBannersX11Test,
                              public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(ChatPanelCardsX11Test, EveryPendingCardKeepsItsTextAndButtonsWithinItsShareOfThePanel) {
    const auto& size = kSizes[std::get<0>(GetParam())];
    const int count = std::get<1>(GetParam());
    resizePanel(size.size);
    for (int i = 0; i < count; ++i)
        coordinator->proposals().registerProposal(proposalNumber(i));
    coordinator->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == count; }, 5000));
    QTest::qWait(150);
    saveShot(QStringLiteral("cards-%1-%2").arg(QLatin1String(size.name)).arg(count));

    // The transcript keeps at least the half the cards leave it, and shows its end.
    const QScrollArea* transcript = view()->transcript();
    EXPECT_GE(transcript->height(), view()->height() / 2 - 16)
        << "transcript " << transcript->height() << " of " << view()->height();
    const QWidget* newest = view()->bubbles().last();
    EXPECT_GE(shownPart(newest).height(), std::min(newest->height(), 20)) << describe(newest);

    // The cards in the order of the list, each as tall as its text and buttons ask.
    const QList<ProposalCard*> cards = view()->proposalCards();
    const QList<RuleProposal> pending = coordinator->pendingProposals();
    for (int i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "card " << i);
        ProposalCard* card = cards[i];
        EXPECT_EQ(card->proposal().proposalId, pending[i].proposalId);
        if (i > 0) {
            EXPECT_GT(card->y(), cards[i - 1]->y());
        }
        EXPECT_GE(card->height(), naturalHeight(card));
        QList<QWidget*> parts;
        for (const char* name : {"proposalHeadline", "proposalDetail"}) {
            auto* label = card->findChild<ClampedText*>(QLatin1String(name));
            ASSERT_TRUE(label);
            EXPECT_GE(label->height(), naturalHeight(label)) << name;
            parts << label;
        }
        for (const char* name :
             {"proposalConfirmButton", "proposalAllowAlwaysButton", "proposalRejectButton"}) {
            auto* button = card->findChild<StampedButton*>(QLatin1String(name));
            if (!button)
                continue;
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
            parts << button;
        }
        // Each text read through with the wheel; each button brought wholly into sight and
        // under the pointer there.
        for (QWidget* part : std::as_const(parts)) {
            if (!qobject_cast<StampedButton*>(part)) {
                EXPECT_TRUE(wheelThrough(part)) << describe(part);
                continue;
            }
            ASSERT_TRUE(wheelInto(part)) << describe(part);
            EXPECT_EQ(QApplication::widgetAt(part->mapToGlobal(part->rect().center())), part)
                << describe(part);
        }
    }
    // The cards take at most half of the view.
    if (count > 0) {
        EXPECT_LE(shownPart(view()->bannerStack()).height(), view()->height() / 2 + 1);
    }

    if (count >= 2) {
        // The first confirmed and the last rejected, each by a click of the real pointer.
        ProposalCard* first = cards.first();
        auto* confirm = first->findChild<StampedButton*>("proposalConfirmButton");
        ASSERT_TRUE(wheelInto(confirm)) << describe(confirm);
        ASSERT_TRUE(clickOn(confirm));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == count - 1; }, 5000));
        // The cards below move up once the layout has taken the change.
        QTest::qWait(150);
        EXPECT_EQ(calendar->savedEvents.size(), 1);
        calendar->savedEvents.clear();

        ProposalCard* last = view()->proposalCards().last();
        const QString lastId = last->proposal().proposalId;
        EXPECT_EQ(lastId, pending.last().proposalId);
        auto* reject = last->findChild<StampedButton*>("proposalRejectButton");
        ASSERT_TRUE(wheelInto(reject)) << describe(reject);
        ASSERT_TRUE(clickOn(reject));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == count - 2; }, 5000));
        const std::optional<RuleProposal> rejected = coordinator->proposals().proposal(lastId);
        if (rejected) {
            EXPECT_EQ(rejected->status, RuleProposal::Status::rejected);
        }
        for (const RuleProposal& p : coordinator->pendingProposals())
            EXPECT_NE(p.proposalId, lastId);
    }
}

INSTANTIATE_TEST_SUITE_P(SizesAndCounts, ChatPanelCardsX11Test,
                         testing::Combine(testing::Values(0, 1), testing::Values(0, 2, 6, 21)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kSizes[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "_pending";
                         });

// Each way a turn can fail, as the chat service words it, at the default and the smallest width, with
// cards pending and scrolled past: the banner comes in sight above the cards with every line of its
// text, and Retry and Dismiss work under the real pointer.
TEST_F(ChatPanelBannersX11Test, EveryErrorIsReadWholeWithRetryAndDismissInReach) {
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    ASSERT_TRUE(peer.script(QStringLiteral("h2only"),
                            {ScriptedModelPeer::Answer{.body = {}, .ending = "notify", .unanswered = true}}));
    const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withPeer = trusted;
    withPeer.addCaCertificates(QSslCertificate::fromPath(peer.certificatePath()));
    QNetworkAccessManager tlsNetwork;
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QUrl refusedURL(QStringLiteral("http://127.0.0.1:%1/v1").arg(probe.serverPort()));
    probe.close();

    struct Row {
        const char* name;
        QUrl baseURL;
        std::function<void()> script;
        QString error; // empty: whatever the service's failure says
        bool retry;    // Retry (answered whole this time) instead of Dismiss
    };
    const QString longMessage =
        QStringLiteral("The upstream model is overloaded; try a smaller model or come back "
                       "in a few minutes, and check the status page for news. ")
            .repeated(3);
    const QList<Row> rows{
        {"a service that speaks only HTTP/2",
         peer.baseURL(ScriptedModelPeer::Transport::tlsOfferingOnlyH2, QStringLiteral("h2only")),
         {},
         QStringLiteral("The model service closed the connection before answering. Wobblefen talks to model "
                        "services over HTTP/1.1: check that the service accepts HTTP/1.1."),
         false},
        {"a reply cut by a reset", server.baseURL(),
         [this] {
             ScriptedResponse cut = SseTranscript()
                                        .text(QStringLiteral("Half an ans"))
                                        .pause(100)
                                        .text(QStringLiteral("w"))
                                        .response();
             cut.drop = ScriptedResponse::Drop::reset;
             server.reply(cut);
             server.replyStream(SseTranscript().text(QStringLiteral("A whole answer.")).done());
         },
         QStringLiteral("The reply was cut off before it ended. Retry to ask for it again."), true},
        {"a failed status with a long message",
         server.baseURL(),
         [this, longMessage] {
             const QByteArray body =
                 QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                            QJsonObject{{QStringLiteral("message"), longMessage}}}})
                     .toJson(QJsonDocument::Compact);
             server.replyStatus(503, body);
             server.replyStatus(503, body);
         },
         {},
         false},
        {"a refused connection", refusedURL, {}, {}, false},
    };

    for (const auto& size : kSizes) {
        resizePanel(size.size);
        for (int i = 0; i < 6; ++i)
            coordinator->proposals().registerProposal(proposalNumber(i));
        coordinator->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == 6; }, 5000));
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << size.name << " size, " << row.name);
            // The person has scrolled down to the last card when the turn fails.
            auto* lastReject =
                view()->proposalCards().last()->findChild<StampedButton*>("proposalRejectButton");
            ASSERT_TRUE(wheelInto(lastReject));

            const bool tls = row.baseURL.scheme() == QLatin1String("https");
            if (tls)
                QSslConfiguration::setDefaultConfiguration(withPeer);
            const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                                 .baseURL = row.baseURL,
                                                 .modelID = QStringLiteral("test-model"),
                                                 .apiKey = QStringLiteral("sk-test")};
            environment->mainModel = std::make_shared<OpenAICompatibleProvider>(
                configuration, tls ? &tlsNetwork : &network, std::chrono::seconds(20));
            chat().configure(*environment);
            if (row.script)
                row.script();
            chat().submit(QStringLiteral("tell me about the sea"), false);
            waitForTurn();
            QSslConfiguration::setDefaultConfiguration(trusted);
            ASSERT_TRUE(chat().lastError());
            if (!row.error.isEmpty()) {
                EXPECT_EQ(*chat().lastError(), row.error);
            }
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return view()->findChild<RurezBanner*>("chatErrorBanner"); }, 2000));
            QTest::qWait(150);
            saveShot(QStringLiteral("error-%1-%2")
                         .arg(QLatin1String(size.name), QString::number(&row - &rows[0])));

            auto* banner = view()->findChild<RurezBanner*>("chatErrorBanner");
            ClampedText* text = banner->messageText();
            EXPECT_EQ(text->text(), *chat().lastError());
            EXPECT_EQ(text->visibleLineCount(), text->lineCount(text->width())) << "lines cut off";
            EXPECT_GE(text->height(), naturalHeight(text));
            EXPECT_TRUE(wholeInSight(text)) << describe(text);
            auto* retry = banner->findChild<QToolButton*>("chatRetryButton");
            auto* dismiss = banner->findChild<QToolButton*>("chatDismissErrorButton");
            ASSERT_TRUE(retry && dismiss);
            for (QToolButton* button : {retry, dismiss}) {
                EXPECT_TRUE(wholeInSight(button)) << describe(button);
                EXPECT_GE(button->width(), button->sizeHint().width());
                EXPECT_EQ(QApplication::widgetAt(button->mapToGlobal(button->rect().center())), button);
            }
            const qsizetype stored = chat().messages().size();
            ASSERT_TRUE(clickOn(row.retry ? retry : dismiss));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !chat().lastError() && !chat().isBusy(); }, 8000));
            if (row.retry)
                EXPECT_EQ(chat().messages().last().text, QStringLiteral("A whole answer."));
            else
                EXPECT_EQ(chat().messages().size(), stored);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !view()->findChild<RurezBanner*>("chatErrorBanner"); }, 2000));
        }
        rejectAll();
    }
}

// A seeded random run of what a person and the model do over a day: proposals arrive a few at a
// time, cards are confirmed, allowed always and rejected (first, last or any, while several wait)
// by the real pointer after wheeling to them, and the panel is resized between its default and
// smallest size. After every step the cards follow the list, keep their heights, and leave the
// transcript its share. WOBBLEFEN_SEED repeats a run.
TEST_F(ChatPanelBannersX11Test, ARandomRunOfProposalsAndDecisionsKeepsEveryCardInReach) {
    const quint32 seed = qEnvironmentVariableIsSet("WOBBLEFEN_SEED")
                             ? quint32(qEnvironmentVariableIntValue("WOBBLEFEN_SEED"))
                             : QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "WOBBLEFEN_SEED=" << seed);
    std::mt19937 dice(seed);
    const auto below = [&dice](int n) { return int(dice() % quint32(n)); };
    constexpr int kSteps = 80;
    int made = 0;
    int decidedAmongSeveral = 0;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const QList<ProposalCard*> cards = view()->proposalCards();
        const int roll = below(10);
        if (roll < 3 || cards.size() < 2) {
            for (int n = 1 + below(4); n > 0; --n)
                coordinator->proposals().registerProposal(proposalNumber(made++));
            coordinator->refresh();
        } else if (roll == 3) {
            const QSize min = ChatPanelController::kMinSize;
            const QSize max = ChatPanelController::kDefaultSize;
            resizePanel(QSize(min.width() + below(max.width() - min.width() + 1),
                              min.height() + below(max.height() - min.height() + 1)));
        } else {
            // The first, the last or any card; a decision its kind can take here (a setting change
            // and a forget carry no change the fakes can make, so they are only rejected).
            const int at = roll == 4 ? 0 : roll == 5 ? int(cards.size()) - 1 : below(int(cards.size()));
            ProposalCard* card = cards[at];
            const RuleProposal::Kind kind = card->proposal().kind;
            const bool writable =
                kind == RuleProposal::Kind::calendarEvent || kind == RuleProposal::Kind::rule;
            const char* button = !writable || below(3) == 0 ? "proposalRejectButton"
                                 : kind == RuleProposal::Kind::calendarEvent && below(2) == 0
                                     ? "proposalAllowAlwaysButton"
                                     : "proposalConfirmButton";
            SCOPED_TRACE(testing::Message() << button << " of card " << at << " of " << cards.size());
            const QString id = card->proposal().proposalId;
            auto* target = card->findChild<StampedButton*>(QLatin1String(button));
            ASSERT_TRUE(target);
            ASSERT_TRUE(wheelInto(target)) << describe(target);
            ASSERT_TRUE(clickOn(target));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QList<RuleProposal>& pending = coordinator->pendingProposals();
                    return std::none_of(pending.begin(), pending.end(),
                                        [&](const RuleProposal& p) { return p.proposalId == id; });
                },
                5000));
            if (cards.size() >= 3)
                ++decidedAmongSeveral;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view()->proposalCards().size() == coordinator->pendingProposals().size(); }, 5000));
        QTest::qWait(60);

        const QList<ProposalCard*> shown = view()->proposalCards();
        const QList<RuleProposal> pending = coordinator->pendingProposals();
        for (int i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(shown[i]->proposal().proposalId, pending[i].proposalId) << "card " << i;
            ASSERT_GE(shown[i]->height(), naturalHeight(shown[i])) << "card " << i;
        }
        ASSERT_GE(view()->transcript()->height(), view()->height() / 2 - 16);
    }
    EXPECT_GT(decidedAmongSeveral, 0);
}

} // namespace
} // namespace wobblefen::test
