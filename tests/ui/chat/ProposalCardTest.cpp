// Proposal cards: the texts of each kind, which buttons they offer, and a decision that reaches the
// coordinator once.
#include "ChatFixture.h"

#include "actions/ProposalManager.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/StampedButton.h"

#include <QLabel>

namespace wobblefen::test {
namespace {

RuleProposal proposal(RuleProposal::Kind kind, const QString& name) {
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = name.toLower();
    p.kind = kind;
    p.name = name;
    p.createdAt = at("2025-03-07T09:00:00Z");
    return p;
}

RuleProposal rule(qint64 threshold, qint64 cooldown, std::set<CoachMode> quiet) {
    RuleProposal p = proposal(RuleProposal::Kind::rule, QStringLiteral("No feeds"));
    p.thresholdMinutes = threshold;
    p.cooldownMinutes = cooldown;
    p.excludedModes = std::move(quiet);
    return p;
}

RuleProposal event(std::optional<QDateTime> end) {
    RuleProposal p = proposal(RuleProposal::Kind::calendarEvent, QStringLiteral("Dentist"));
    p.payload = ProposedCalendarEvent{QStringLiteral("Dentist"), at("2025-03-07T14:00:00Z"), end, {}, {}};
    return p;
}

RuleProposal reminder(std::optional<QDateTime> due) {
    RuleProposal p = proposal(RuleProposal::Kind::reminder, QStringLiteral("Call back"));
    p.payload = ProposedReminder{QStringLiteral("Call back"), due, {}};
    return p;
}

RuleProposal forget(std::optional<QString> summary) {
    RuleProposal p = proposal(RuleProposal::Kind::forgetMemory, QStringLiteral("old job"));
    if (summary) {
        ProposedForget f;
        f.summary = *summary;
        p.payload = f;
    }
    return p;
}

TEST(ProposalCardTextsTest, HeadlinesAndDetailsOfEachKind) {
    const struct {
        RuleProposal proposal;
        QString headline;
        QString detail;
    } cases[] = {
        {rule(20, 30, {}), "Proposed rule: No feeds",
         "After 20 min \u00B7 cooldown 30 min \u00B7 quiet in: \u2014"},
        {rule(5, 60, {CoachMode::focus}), "Proposed rule: No feeds",
         "After 5 min \u00B7 cooldown 60 min \u00B7 quiet in: Focus"},
        // Berlin is an hour ahead of UTC in March.
        {event(std::nullopt), "Add calendar event: Dentist", "Mar 7, 2025, 3:00 PM"},
        {event(at("2025-03-08T09:15:00Z")), "Add calendar event: Dentist",
         "Mar 7, 2025, 3:00 PM \u2013 10:15 AM"},
        {proposal(RuleProposal::Kind::calendarEvent, "Lost"), "Add calendar event: Lost", ""},
        {reminder(at("2025-03-10T08:00:00Z")), "Add reminder: Call back", "Due Mar 10, 2025, 9:00 AM"},
        {reminder(std::nullopt), "Add reminder: Call back", "No due date"},
        {proposal(RuleProposal::Kind::reminder, "Lost"), "Add reminder: Lost", ""},
        {proposal(RuleProposal::Kind::settingsChange, "Theme"), "Change setting: Theme",
         "Runs immediately on confirm \u00B7 \"Allow always\" skips future asks for this kind"},
        {forget(QStringLiteral("3 notes about your old job")), "Forget memory (permanent)",
         "3 notes about your old job \u00B7 can't be undone"},
        {forget(std::nullopt), "Forget memory (permanent)", "old job \u00B7 can't be undone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProposalCard::headline(c.proposal), c.headline);
        EXPECT_EQ(ProposalCard::detail(c.proposal), c.detail);
    }
    // Two quiet modes are joined by ", ", in whatever order the set holds them.
    const QString two = ProposalCard::detail(rule(1, 2, {CoachMode::focus, CoachMode::studying}));
    EXPECT_TRUE(two.endsWith(QStringLiteral("Focus, Studying")) ||
                two.endsWith(QStringLiteral("Studying, Focus")))
        << two.toStdString();
}

class ProposalCardTest : public ChatWidgetsTest {};

TEST_F(ProposalCardTest, RuleAndForgetCardsOfferNoAllowAlways) {
    const struct {
        RuleProposal proposal;
        bool allowAlways;
        QString stamp;
    } cases[] = {
        {rule(20, 30, {}), false, "PROPOSED RULE"},
        {event(std::nullopt), true, "CALENDAR EVENT"},
        {reminder(std::nullopt), true, "REMINDER"},
        {proposal(RuleProposal::Kind::settingsChange, "Theme"), true, "SETTING CHANGE"},
        {forget(std::nullopt), false, "FORGET \u2014 PERMANENT"},
    };
    for (const auto& c : cases) {
        ProposalCard card(*coordinator, c.proposal);
        EXPECT_TRUE(card.findChild<StampedButton*>("proposalConfirmButton"));
        EXPECT_TRUE(card.findChild<StampedButton*>("proposalRejectButton"));
        EXPECT_EQ(card.findChild<StampedButton*>("proposalAllowAlwaysButton") != nullptr, c.allowAlways);
        bool stamped = false;
        for (QLabel* label : card.findChildren<QLabel*>())
            stamped = stamped || label->text() == c.stamp;
        EXPECT_TRUE(stamped) << c.stamp.toStdString();
    }
}

TEST_F(ProposalCardTest, AProposedEventShowsACardWhoseConfirmReachesTheCoordinatorOnce) {
    const QString block = QStringLiteral(
        "```rurez-actions\n"
        R"({"actions":[{"type":"propose_calendar_event","proposalId":"dentist","title":"Dentist",)"
        R"("start":"2025-03-07T14:00:00Z","end":"2025-03-07T15:00:00Z"}]})"
        "\n```");
    server.replyStream(SseTranscript().text(QStringLiteral("I can add that.\n\n")).text(block).done());

    ChatOverlayModel model(scheduler);
    auto root = makeRoot(Appearance::Light, {420, 560});
    auto* view = new ChatView(*coordinator, model, root.get());
    view->resize(root->size());
    root->show();

    chat().submit(QStringLiteral("dentist at 3 tomorrow"), false);
    waitForTurn();
    ASSERT_EQ(view->proposalCards().size(), 1);
    ProposalCard* card = view->proposalCards().first();
    EXPECT_EQ(card->findChild<ClampedText*>("proposalHeadline")->text(),
              QStringLiteral("Add calendar event: Dentist"));
    EXPECT_EQ(card->findChild<ClampedText*>("proposalDetail")->text(),
              QStringLiteral("Mar 7, 2025, 3:00 PM \u2013 4:00 PM"));
    EXPECT_TRUE(card->isVisible());

    // The save takes a while; a second press meanwhile does nothing, as the buttons are off.
    calendar->saveDelay = std::chrono::milliseconds(300);
    auto* confirm = card->findChild<StampedButton*>("proposalConfirmButton");
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(card->findChild<StampedButton*>("proposalRejectButton")->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
    card->decide(ProposalCard::Decision::reject);
    EXPECT_EQ(view->proposalCards().size(), 1) << "the card stays until the coordinator refreshes";

    QPointer<ProposalCard> gone(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->proposalCards().isEmpty(); }, 5000));
    EXPECT_EQ(calendar->saveAttempts, 1);
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_TRUE(coordinator->pendingProposals().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 1000));
}

TEST_F(ProposalCardTest, AFailedWriteLeavesTheCardToBeDecidedAgain) {
    RuleProposal p = event(at("2025-03-07T15:00:00Z"));
    coordinator->proposals().registerProposal(p);
    coordinator->refresh();
    calendar->refuseSaves = QStringLiteral("calendar is read-only");

    ChatOverlayModel model(scheduler);
    ChatView view(*coordinator, model);
    ASSERT_EQ(view.proposalCards().size(), 1);
    ProposalCard* card = view.proposalCards().first();
    card->decide(ProposalCard::Decision::confirm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->decisionInFlight(); }, 5000));
    ASSERT_EQ(view.proposalCards().size(), 1);
    EXPECT_TRUE(
        view.proposalCards().first()->findChild<StampedButton*>("proposalConfirmButton")->isEnabled());
}

} // namespace
} // namespace wobblefen::test
