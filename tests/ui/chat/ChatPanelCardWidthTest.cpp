// The chat panel's proposal cards whatever their text, on an offscreen screen of 1600 by 1000 at the
// panel's default size and its smallest: a reminder titled with a long link beside two ordinary
// proposals, a setting change for a long key, and 21 mixed proposals. Every card fits the width of
// the banners with its texts whole and its buttons whole and in sight; Tab from the chat field goes
// through every button of every card in order, each scrolled into sight, and Shift+Tab comes back;
// every card is decided by a click or from the field by Tab and Space, Return or keypad Enter; and
// every stop of Tab's route round the panel shows where the keyboard is. Before, the card area was
// as wide as its widest card and every card's buttons lay past the edge, and Tab typed into the
// field.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"

#include "actions/ProposalManager.h"
#include "core/MonotonicClock.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/StampedButton.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>
#include <numeric>

namespace wobblefen::test {
namespace {

// The kinds in turn, each with the payload its kind calls for and an ordinary name.
RuleProposal proposalNumber(int number) {
    static const RuleProposal::Kind kinds[] = {
        RuleProposal::Kind::calendarEvent, RuleProposal::Kind::rule, RuleProposal::Kind::reminder,
        RuleProposal::Kind::settingsChange, RuleProposal::Kind::forgetMemory};
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("card-%1").arg(number);
    p.kind = kinds[number % 5];
    p.name = QStringLiteral("Card %1: keep the study feeds closed").arg(number);
    p.thresholdMinutes = 15;
    p.cooldownMinutes = 45;
    p.createdAt = at("2025-03-07T08:00:00Z").addSecs(number * 60);
    switch (p.kind) {
    case RuleProposal::Kind::calendarEvent:
        p.payload =
            ProposedCalendarEvent{p.name, at("2025-03-08T14:00:00Z"), at("2025-03-08T15:00:00Z"), {}, {}};
        break;
    case RuleProposal::Kind::reminder:
        p.payload = ProposedReminder{p.name, at("2025-03-09T08:00:00Z"), {}};
        break;
    case RuleProposal::Kind::settingsChange:
        p.name = QStringLiteral("calendarSyncIntervalMinutes");
        p.payload = ProposedSettingsChange{p.name, JSONValue(30 + number)};
        break;
    case RuleProposal::Kind::forgetMemory: {
        ProposedForget forget;
        forget.summary = QStringLiteral("notes about the old flat");
        p.payload = forget;
        break;
    }
    default:
        break;
    }
    return p;
}

RuleProposal withName(RuleProposal p, const QString& name) {
    p.name = name;
    if (ProposedReminder* reminder = p.reminder())
        reminder->title = name;
    if (ProposedCalendarEvent* event = p.event())
        event->title = name;
    if (ProposedForget* forget = p.forget())
        forget->summary = name;
    return p;
}

QList<RuleProposal> longLinkCards() {
    return {withName(proposalNumber(2), longLink()), proposalNumber(1), proposalNumber(0)};
}

QList<RuleProposal> settingKeyCards() {
    return {proposalNumber(3)};
}

// Every kind in turn, long unbroken words and links among the ordinary names.
QList<RuleProposal> mixedCards() {
    QList<RuleProposal> cards;
    for (int i = 0; i < 21; ++i) {
        RuleProposal p = proposalNumber(i);
        if (i == 2 || i == 11)
            p = withName(p, longLink());
        if (i == 5)
            p = withName(p, QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitaensmuetzenhalterung"));
        if (i == 9)
            p = withName(p, longLink() + longLink());
        cards << p;
    }
    return cards;
}

const struct {
    const char* name;
    QSize size;
} kSizes[] = {{"default", ChatPanelController::kDefaultSize}, {"smallest", ChatPanelController::kMinSize}};

const struct {
    const char* name;
    QList<RuleProposal> (*cards)();
} kTexts[] = {{"long_link", longLinkCards}, {"long_setting_key", settingKeyCards}, {"mixed_21", mixedCards}};

std::string nameOf(const QWidget* widget) {
    return widget ? widget->objectName().toStdString() : std::string("nothing");
}

// The size (an index into kSizes) and the texts (an index into kTexts).
class ChatPanelCardWidthTest : public ChatWidgetsTest,
                               public testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        controller = std::make_unique<ChatPanelController>(*coordinator, source, clock, scheduler,
                                                           ChatPanelController::Shell{}, nullptr);
        controller->showChatOverlay();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->panel()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->isAnimating(); }, 10000));
    }
    void TearDown() override {
        controller.reset();
        ChatWidgetsTest::TearDown();
    }

    ChatPanel* panel() { return controller->panel(); }
    ChatView* view() { return controller->view()->chatView(); }
    QWidget* field() { return controller->view()->inputView()->editor(); }
    QWidget* viewport() { return view()->bannerScroll()->viewport(); }

    // Where `widget` lies in the banners' visible area.
    QRect inViewport(const QWidget* widget) {
        return {widget->mapTo(viewport(), QPoint(0, 0)), widget->size()};
    }
    bool horizontallyInside(const QWidget* widget) {
        const QRect r = inViewport(widget);
        return r.left() >= 0 && r.right() < viewport()->width();
    }
    bool wholeInSight(const QWidget* widget) {
        return widget->isVisible() && viewport()->rect().contains(inViewport(widget));
    }

    // One key to the widget with the focus, as the keyboard gives it.
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no focus for the key";
        QTest::keyClick(focus, which, modifiers);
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

TEST_P(ChatPanelCardWidthTest, EveryCardFitsThePanelAndIsDecidedByAClickOrFromTheField) {
    const auto& size = kSizes[std::get<0>(GetParam())];
    const auto& texts = kTexts[std::get<1>(GetParam())];
    panel()->resize(size.size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->size() == size.size; }, 5000));
    const QList<RuleProposal> proposals = texts.cards();
    for (const RuleProposal& p : proposals)
        coordinator->proposals().registerProposal(p);
    coordinator->refresh();
    const int count = int(proposals.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == count; }, 5000));
    QTest::qWait(100);
    const QString shot =
        QStringLiteral("cards-%1-%2").arg(QLatin1String(size.name), QLatin1String(texts.name));
    for (Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        ThemeEnvironment::setAppearance(panel(), appearance);
        QCoreApplication::processEvents();
        saveShot(shot +
                 (appearance == Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }

    // Every card inside the width; its texts whole; its buttons whole and clear of the texts.
    EXPECT_LE(view()->bannerStack()->width(), viewport()->width());
    const QList<ProposalCard*> cards = view()->proposalCards();
    for (ProposalCard* card : cards) {
        SCOPED_TRACE(testing::Message() << "card " << card->proposal().proposalId.toStdString());
        EXPECT_TRUE(horizontallyInside(card))
            << inViewport(card).x() << "+" << card->width() << " of " << viewport()->width();
        QList<QRect> textRects;
        for (const char* name : {"proposalHeadline", "proposalDetail"}) {
            auto* text = card->findChild<ClampedText*>(QLatin1String(name));
            ASSERT_TRUE(text) << name;
            EXPECT_EQ(text->visibleLineCount(), text->lineCount(text->width())) << name << " cut";
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << name;
            EXPECT_TRUE(horizontallyInside(text)) << name;
            textRects << inViewport(text);
        }
        for (StampedButton* button : card->buttons()) {
            const std::string name = nameOf(button);
            EXPECT_TRUE(horizontallyInside(button)) << name << " at " << inViewport(button).x() << "+"
                                                    << button->width() << " of " << viewport()->width();
            // The whole label: the button is as large as its text asks.
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
            for (const QRect& text : std::as_const(textRects))
                EXPECT_FALSE(inViewport(button).intersects(text)) << name;
        }
    }

    // Tab from the field through every button of every card, in order, each brought into sight;
    // Shift+Tab back to the field; nothing typed into it.
    field()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field(); }, 2000));
    const QList<QWidget*> order = view()->bannerFocusOrder();
    ASSERT_EQ(order.size(),
              std::accumulate(cards.begin(), cards.end(), qsizetype(0),
                              [](qsizetype n, ProposalCard* c) { return n + c->buttons().size(); }));
    for (QWidget* next : order) {
        key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), next) << "Tab reached " << nameOf(QApplication::focusWidget());
        EXPECT_TRUE(QTest::qWaitFor([&] { return wholeInSight(next); }, 1000)) << nameOf(next);
        if (next == order.first())
            saveShot(shot + QStringLiteral("-focus"));
    }
    for (qsizetype i = order.size() - 2; i >= -1; --i) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), i >= 0 ? order[i] : field())
            << "Shift+Tab reached " << nameOf(QApplication::focusWidget());
    }
    EXPECT_TRUE(controller->view()->inputView()->input().isEmpty()) << "Tab typed into the field";

    // Each card decided in turn from the top, by a click or from the field by Tab and a key, with a
    // button its kind can take here (a forget carries no change the fakes can make).
    const Qt::Key deciders[] = {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter};
    for (int n = 0; n < count; ++n) {
        ProposalCard* card = view()->proposalCards().first();
        const RuleProposal proposal = card->proposal();
        SCOPED_TRACE(testing::Message() << "deciding card " << n << " " << proposal.proposalId.toStdString());
        const QList<StampedButton*> buttons = card->buttons();
        StampedButton* button = proposal.kind == RuleProposal::Kind::forgetMemory
                                    ? buttons.last()
                                    : buttons[(n / 2) % buttons.size()];
        const QString name = button->objectName();
        const bool byKeys = n % 2 == 1;
        if (byKeys) {
            field()->setFocus(Qt::MouseFocusReason);
            for (int tabs = 0; tabs <= buttons.indexOf(button); ++tabs)
                key(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
            EXPECT_TRUE(QTest::qWaitFor([&] { return wholeInSight(button); }, 1000));
            const Qt::Key decider = deciders[(n / 2) % 3];
            key(decider, decider == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        } else {
            view()->bannerScroll()->ensureWidgetVisible(button);
            ASSERT_TRUE(wholeInSight(button));
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == count - n - 1; }, 5000))
            << nameOf(button) << " did not decide the card";
        const std::optional<RuleProposal> decided = coordinator->proposals().proposal(proposal.proposalId);
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->status, name == QLatin1String("proposalRejectButton")
                                       ? RuleProposal::Status::rejected
                                       : RuleProposal::Status::confirmed)
            << name.toStdString();
        if (byKeys) {
            // The keyboard stays with the cards: on the next one's first button, or back in the field.
            QWidget* expected =
                view()->proposalCards().isEmpty()
                    ? field()
                    : static_cast<QWidget*>(view()->proposalCards().first()->buttons().first());
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == expected; }, 2000))
                << "focus on " << nameOf(QApplication::focusWidget());
        }
    }
}

std::string describe(const QWidget* widget) {
    if (!widget)
        return "nothing";
    return std::string(widget->metaObject()->className()) + " " + nameOf(widget) + " in " +
           (widget->parentWidget() ? nameOf(widget->parentWidget()) : std::string("no parent"));
}

// Tab from the field round to it again with two cards pending below an error, over a conversation:
// each stop is in sight and shows that it has the keyboard (it looks different from when the field
// has it). Before, Tab after the last card went through about ten stops that showed nothing and
// did nothing with Space: the scroll areas and every bubble.
class ChatPanelKeyboardRouteTest : public ChatPanelCardWidthTest {};

TEST_F(ChatPanelKeyboardRouteTest, EveryStopOfTheTabRouteShowsWhereTheKeyboardIs) {
    for (int i = 0; i < 6; ++i)
        chat().addNote(QStringLiteral("Note %1: a line long enough to wrap in the panel, twice over.").arg(i),
                       std::nullopt);
    server.replyStatus(500, R"({"error":{"message":"down"}})");
    server.replyStatus(500, R"({"error":{"message":"down"}})");
    chat().submit(QStringLiteral("hello?"), false);
    waitForTurn();
    ASSERT_TRUE(chat().lastError());
    for (const RuleProposal& p : {proposalNumber(0), proposalNumber(1)})
        coordinator->proposals().registerProposal(p);
    coordinator->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->proposalCards().size() == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view()->firstScrollPending(); }, 10'000));

    // The stops from the field round to it again, by Tab or by Shift+Tab.
    const auto routeBy = [&](Qt::Key which, Qt::KeyboardModifiers modifiers) {
        QList<QWidget*> route;
        field()->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field(); }, 2000));
        for (int keys = 0; keys < 80 && route.size() == keys; ++keys) {
            key(which, modifiers);
            if (QApplication::focusWidget() != field())
                route << QApplication::focusWidget();
        }
        EXPECT_EQ(QApplication::focusWidget(), field()) << "the keyboard never came back to the field";
        return route;
    };
    const QList<QWidget*> route = routeBy(Qt::Key_Tab, Qt::NoModifier);
    QList<QWidget*> back = routeBy(Qt::Key_Backtab, Qt::ShiftModifier);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, route) << "Shift+Tab goes another way";
    // The route does not grow with the conversation.
    for (int i = 0; i < 4; ++i)
        chat().addNote(QStringLiteral("And %1 more.").arg(i), std::nullopt);
    EXPECT_EQ(routeBy(Qt::Key_Tab, Qt::NoModifier), route);

    for (QWidget* stop : std::as_const(route)) {
        SCOPED_TRACE(describe(stop));
        stop->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), stop);
        EXPECT_TRUE(stop->isVisible());
        const QRect area =
            QRect(stop->mapTo(panel(), QPoint(0, 0)), stop->size()).adjusted(-3, -3, 3, 3) & panel()->rect();
        EXPECT_FALSE(area.isEmpty()) << "out of the panel";
        const QImage focused = panel()->grab(area).toImage();
        field()->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        EXPECT_NE(focused, panel()->grab(area).toImage()) << "it shows nothing of the focus";
    }

    // The transcript's ring lies over the bubbles without taking the pointer from them: a click
    // still puts the keyboard in a bubble's text to select and copy.
    QScrollArea* transcript = view()->transcript();
    transcript->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const auto* ring = transcript->findChild<QWidget*>(QStringLiteral("chatTranscriptFocusRing"));
    ASSERT_TRUE(ring && ring->isVisible());
    // A bubble in sight.
    QTextEdit* text = nullptr;
    QPoint onText;
    for (MessageBubble* bubble : view()->bubbles()) {
        QWidget* shown = bubble->textView()->viewport();
        onText = shown->mapTo(panel(), shown->rect().center());
        if (transcript->viewport()->rect().contains(transcript->viewport()->mapFrom(panel(), onText)))
            text = bubble->textView();
    }
    ASSERT_TRUE(text) << "no bubble in sight";
    onText = text->viewport()->mapTo(panel(), text->viewport()->rect().center());
    QWidget* under = panel()->childAt(onText);
    EXPECT_EQ(under, text->viewport()) << "the pointer over a bubble reaches " << describe(under);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, text->viewport()->rect().center());
    EXPECT_EQ(QApplication::focusWidget(), text)
        << "a click put the keyboard in " << describe(QApplication::focusWidget());
}

INSTANTIATE_TEST_SUITE_P(SizesAndTexts, ChatPanelCardWidthTest,
                         testing::Combine(testing::Values(0, 1), testing::Values(0, 1, 2)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kSizes[std::get<0>(info.param)].name) + "_" +
                                    kTexts[std::get<1>(info.param)].name;
                         });

} // namespace
} // namespace wobblefen::test
