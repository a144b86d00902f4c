#include "ActionsFixture.h"
#include "MemorySeeds.h"
#include "actions/ActionParser.h"
#include "memory/MemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

namespace wobblefen::test {
namespace {

using Kind = RuleProposal::Kind;
using Status = RuleProposal::Status;

QString queued(const QString& name) {
    return QStringLiteral("Queued for your confirmation: ") + name +
           QStringLiteral(" \u2014 confirm it in the banner above.");
}

RurezAction act(RuleProposal p) {
    return RurezAction::proposal(std::move(p));
}

class ApplyTest : public ActionsTest {
protected:
    void allow(VovCoordinator& c, const QString& actionClass, bool asks = false) {
        c.settings().update([&](VovSettings& s) { s.actionConfirmations[actionClass] = asks; });
    }
};

TEST_F(ApplyTest, MascotChangesGoFirstAndEverythingElseKeepsItsOrder) {
    const RurezAction event = act(eventProposal(QStringLiteral("e")));
    const RurezAction mascot = act(settingsProposal(QStringLiteral("m1"), QStringLiteral("mascot"),
                                                    JSONValue(QStringLiteral("axolotl"))));
    const RurezAction scheme = act(settingsProposal(
        QStringLiteral("m1-scheme"), QStringLiteral("mascotColorScheme"), JSONValue(QStringLiteral("blue"))));
    const RurezAction secondMascot = act(
        settingsProposal(QStringLiteral("m2"), QStringLiteral("mascot"), JSONValue(QStringLiteral("mouse"))));
    RuleProposal bare = proposal(Kind::settingsChange, QStringLiteral("bare"), QStringLiteral("bare"));
    const RurezAction noChange = act(bare);
    const RurezAction mode = RurezAction::setTemporaryMode(CoachMode::focus, 30);

    EXPECT_EQ(VovCoordinator::orderedForApplication({event, mascot, scheme}),
              (QList<RurezAction>{mascot, event, scheme}));
    EXPECT_EQ(VovCoordinator::orderedForApplication({noChange, mode, mascot, event, secondMascot}),
              (QList<RurezAction>{mascot, secondMascot, noChange, mode, event}));
    EXPECT_TRUE(VovCoordinator::orderedForApplication({}).isEmpty());
}

TEST_F(ApplyTest, WithoutAllowAlwaysEveryWriteIsQueuedWithANote) {
    auto c = makeActionsCoordinator();
    RuleProposal rule = proposal(Kind::rule, QStringLiteral("rule"), QStringLiteral("Less video"));
    runTask(c->apply({act(rule), act(eventProposal(QStringLiteral("dentist"))),
                      act(reminderProposal(QStringLiteral("call"))),
                      act(settingsProposal(QStringLiteral("mode"), QStringLiteral("mode"),
                                           JSONValue(QStringLiteral("focus"))))}));
    EXPECT_EQ(chatTexts(*c),
              (QStringList{queued(QStringLiteral("Less video")), queued(QStringLiteral("Dentist")),
                           queued(QStringLiteral("Call back")), queued(QStringLiteral("Change mode"))}));
    // Published for the cards by the refresh at the end.
    EXPECT_EQ(pendingIDs(*c), (QStringList{QStringLiteral("rule"), QStringLiteral("dentist"),
                                           QStringLiteral("call"), QStringLiteral("mode")}));
    EXPECT_TRUE(calendar->savedEvents.isEmpty() && calendar->savedReminders.isEmpty());
    EXPECT_EQ(c->settings().settings().mode, CoachMode::openEnded);
    // Queue notes live in the chat only.
    EXPECT_EQ(c->observations().count(), 0);
}

TEST_F(ApplyTest, OnlyAnEntryOfFalseLetsAWriteThroughAtOnce) {
    struct Case {
        const char* label;
        std::optional<bool> asks; // the calendar_write entry; absent: none
        bool performed;
    };
    for (const Case& k :
         {Case{"no entry", std::nullopt, false}, Case{"true", true, false}, Case{"false", false, true}}) {
        SCOPED_TRACE(k.label);
        TempDataDir caseDir;
        calendar = std::make_shared<FakeCalendarProvider>();
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.calendar = calendar;
        VovCoordinator c(caseDir.path(), dependencies);
        // Another class's entry keeps the map from being empty.
        allow(c, QStringLiteral("reminder_write"));
        if (k.asks)
            allow(c, QStringLiteral("calendar_write"), *k.asks);

        runTask(c.apply({act(eventProposal(QStringLiteral("dentist")))}));
        EXPECT_EQ(calendar->savedEvents.size(), k.performed ? 1 : 0);
        EXPECT_EQ(chatTexts(c),
                  QStringList{k.performed ? QStringLiteral(
                                                "Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM.")
                                          : queued(QStringLiteral("Dentist"))});
        EXPECT_EQ(c.pendingProposals().isEmpty(), k.performed);
    }
}

TEST_F(ApplyTest, KeysAndClassesThatAlwaysAskAreQueuedAnyway) {
    auto c = makeActionsCoordinator();
    allow(*c, QStringLiteral("settings_change"));
    allow(*c, QStringLiteral("memory_forget"));
    c->observations().add(seedObservation(seedID(1), "2025-03-01T10:00:00Z", QStringLiteral("gym session")));
    RuleProposal forget =
        proposal(Kind::forgetMemory, QStringLiteral("forget"), QStringLiteral("forget observations"));
    forget.payload = ProposedForget();
    forget.forget()->target = ProposedForget::Target::observations;
    forget.forget()->query = QStringLiteral("gym");

    runTask(c->apply(
        {act(settingsProposal(QStringLiteral("sync"), QStringLiteral("cloudSyncEnabled"), JSONValue(true))),
         act(settingsProposal(QStringLiteral("excluded"), QStringLiteral("excludedBundleIDs"),
                              JSONValue::parse(R"(["org.example.game"])"))),
         act(settingsProposal(QStringLiteral("sources"), QStringLiteral("vovDataSources"),
                              JSONValue::parse("[]"))),
         act(forget)}));
    EXPECT_EQ(pendingIDs(*c), (QStringList{QStringLiteral("sync"), QStringLiteral("excluded"),
                                           QStringLiteral("sources"), QStringLiteral("forget")}));
    // The forget request is queued as what it will delete.
    const QString described = QStringLiteral("Delete 1 dated observation matching text \"gym\"");
    EXPECT_EQ(c->pendingProposals().last().name, described);
    EXPECT_EQ(chatTexts(*c).last(), queued(described));
    EXPECT_EQ(c->observations().count(), 1);
}

TEST_F(ApplyTest, RefusedRequestsAreToldAndNothingIsQueued) {
    auto c = makeActionsCoordinator();
    allow(*c, QStringLiteral("settings_change"));
    RuleProposal forget =
        proposal(Kind::forgetMemory, QStringLiteral("forget"), QStringLiteral("forget note"));
    forget.payload = ProposedForget();
    forget.forget()->id = QStringLiteral("deadbeef");
    runTask(c->apply({act(settingsProposal(QStringLiteral("key"), QStringLiteral("apiKey"),
                                           JSONValue(QStringLiteral("x")))),
                      act(settingsProposal(QStringLiteral("mascot"), QStringLiteral("mascot"),
                                           JSONValue(QStringLiteral("dragon")))),
                      act(forget)}));
    const QStringList told{
        QStringLiteral("I can't forget that: no memory note with id deadbeef"),
        QStringLiteral("I can't change that setting: 'apiKey' is not a setting the assistant may change"),
        QStringLiteral("I can't change that setting: mascot must be one of: mouse, axolotl, meme")};
    // The mascot change was applied first.
    EXPECT_EQ(chatTexts(*c), (QStringList{told[2], told[1], told[0]}));
    ASSERT_EQ(c->observations().count(), 3);
    for (const DatedObservation& o : c->observations().observations())
        EXPECT_EQ(o.tags, QStringList{QStringLiteral("write")});
    EXPECT_TRUE(c->proposals().proposals().isEmpty());
}

TEST_F(ApplyTest, AnAllowedMascotChangeComesFirstSoItsSchemeIsCheckedAgainstTheNewForm) {
    auto c = makeActionsCoordinator();
    allow(*c, QStringLiteral("settings_change"));
    c->settings().update([](VovSettings& s) { s.mascot = QStringLiteral("mouse"); });
    runTask(c->apply({act(settingsProposal(QStringLiteral("m-scheme"), QStringLiteral("mascotColorScheme"),
                                           JSONValue(QStringLiteral("blue")))),
                      act(settingsProposal(QStringLiteral("m"), QStringLiteral("mascot"),
                                           JSONValue(QStringLiteral("axolotl"))))}));
    EXPECT_EQ(c->settings().settings().mascot, QStringLiteral("axolotl"));
    EXPECT_EQ(c->settings().settings().mascotColorScheme, QStringLiteral("blue"));
    ASSERT_EQ(chatTexts(*c).size(), 2);
    EXPECT_TRUE(chatTexts(*c).first().startsWith(QStringLiteral("My desktop form changed: I was a mouse")));
    EXPECT_TRUE(chatTexts(*c).last().startsWith(QStringLiteral("My color scheme changed: ")));
}

TEST_F(ApplyTest, AWriteMadeAtOnceGoesThroughTheLedgerSoARepeatSavesNothingMore) {
    auto c = makeActionsCoordinator();
    allow(*c, QStringLiteral("calendar_write"));
    allow(*c, QStringLiteral("reminder_write"));
    const QList<RurezAction> reply{act(eventProposal(QStringLiteral("dentist"))),
                                   act(eventProposal(QStringLiteral("dentist"))),
                                   act(reminderProposal(QStringLiteral("call")))};
    runTask(c->apply(reply));
    // The turn retried: the same reply, with fresh proposals, arrives again.
    runTask(c->apply(
        {act(eventProposal(QStringLiteral("dentist"))), act(reminderProposal(QStringLiteral("call")))}));

    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(calendar->savedReminders.size(), 1);
    EXPECT_EQ(chatTexts(*c),
              (QStringList{QStringLiteral("Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM."),
                           QStringLiteral("Added reminder 'Call back'.")}));
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist"))->status, Status::confirmed);
    EXPECT_TRUE(c->proposals().ledger().contains(QStringLiteral("call")));
    EXPECT_TRUE(c->pendingProposals().isEmpty());
}

TEST_F(ApplyTest, AnAllowedKindDoesNotOverruleARejection) {
    auto c = makeActionsCoordinator();
    runTask(c->apply({act(eventProposal(QStringLiteral("dentist")))}));
    c->rejectProposal(QStringLiteral("dentist"));
    allow(*c, QStringLiteral("calendar_write"));
    runTask(c->apply({act(eventProposal(QStringLiteral("dentist")))}));
    EXPECT_TRUE(calendar->savedEvents.isEmpty());
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist"))->status, Status::rejected);

    // A different event under the same id is a new request.
    runTask(c->apply({act(eventProposal(QStringLiteral("dentist"), QStringLiteral("Dentist again")))}));
    ASSERT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist-2"))->status, Status::confirmed);
}

TEST_F(ApplyTest, AWriteMadeAtOnceThatFailsIsToldAndCanBeTriedAgain) {
    auto c = makeActionsCoordinator();
    allow(*c, QStringLiteral("calendar_write"));
    allow(*c, QStringLiteral("reminder_write"));
    calendar->access[CalendarEntity::events] = PermissionState::notRequested;
    calendar->access[CalendarEntity::reminders] = PermissionState::denied;
    runTask(c->apply(
        {act(eventProposal(QStringLiteral("dentist"))), act(reminderProposal(QStringLiteral("call")))}));
    EXPECT_EQ(chatTexts(*c),
              (QStringList{QStringLiteral("That didn't work: Calendar access is not granted"),
                           QStringLiteral("That didn't work: Reminders access is not granted")}));
    for (const DatedObservation& o : c->observations().observations())
        EXPECT_EQ(o.tags, QStringList{QStringLiteral("write")});
    EXPECT_TRUE(calendar->savedEvents.isEmpty() && calendar->savedReminders.isEmpty());
    // Nothing is queued: no card, nothing held; asking again after access is granted saves it once.
    EXPECT_TRUE(c->proposals().proposals().isEmpty());
    EXPECT_TRUE(pendingIDs(*c).isEmpty());
    calendar->access[CalendarEntity::events] = PermissionState::granted;
    runTask(c->apply({act(eventProposal(QStringLiteral("dentist")))}));
    runTask(c->apply({act(eventProposal(QStringLiteral("dentist")))}));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_TRUE(pendingIDs(*c).isEmpty());
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist"))->status, Status::confirmed);
    EXPECT_EQ(chatTexts(*c).size(), 3);
}

TEST_F(ApplyTest, AnAllowedWriteSavesWhatWasJustProposedNotAnOlderCardUnderItsID) {
    auto c = makeActionsCoordinator();
    // "Dentist 2pm" waits on its card; then calendar writes are allowed and the model proposes
    // "Dentist 4pm" under the same id.
    RuleProposal twoPM = eventProposal(QStringLiteral("dentist"), QStringLiteral("Dentist 2pm"));
    runTask(c->apply({act(twoPM)}));
    allow(*c, QStringLiteral("calendar_write"));
    RuleProposal fourPM = eventProposal(QStringLiteral("dentist"), QStringLiteral("Dentist 4pm"));
    fourPM.event()->start = at("2025-03-07T16:00:00Z");
    runTask(c->apply({act(fourPM)}));

    ASSERT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(calendar->savedEvents.first().title, QStringLiteral("Dentist 4pm"));
    EXPECT_EQ(calendar->savedEvents.first().startDate, at("2025-03-07T16:00:00Z"));
    EXPECT_EQ(chatTexts(*c).last(),
              QStringLiteral("Added 'Dentist 4pm' to your calendar for Mar 7, 2025, 5:00 PM."));
    // The older card is still the user's to answer.
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("dentist")});
    EXPECT_EQ(c->pendingProposals().first().name, QStringLiteral("Dentist 2pm"));

    // The turn retried: the 4pm request is in the ledger and is not written again. The 2pm request
    // asked for again is the card's own: written once, and its card goes.
    RuleProposal fourPMAgain = fourPM;
    fourPMAgain.id = QUuid::createUuid();
    runTask(c->apply({act(fourPMAgain), act(twoPM), act(twoPM)}));
    ASSERT_EQ(calendar->savedEvents.size(), 2);
    EXPECT_EQ(calendar->savedEvents.last().title, QStringLiteral("Dentist 2pm"));
    EXPECT_TRUE(pendingIDs(*c).isEmpty());
    EXPECT_EQ(c->proposals().ledger().size(), 2);
}

TEST_F(ApplyTest, RuleProposalsAreQueuedOncePerRequest) {
    auto c = makeActionsCoordinator();
    runTask(c->apply({act(proposal(Kind::rule, QStringLiteral("video"), QStringLiteral("Less video"))),
                      act(proposal(Kind::rule, QStringLiteral("video"), QStringLiteral("Less video")))}));
    EXPECT_EQ(chatTexts(*c), QStringList{queued(QStringLiteral("Less video"))});
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("video")});

    // Confirmed, then asked for again unchanged: nothing new.
    runTask(c->confirmProposal(QStringLiteral("video")));
    runTask(c->apply({act(proposal(Kind::rule, QStringLiteral("video"), QStringLiteral("Less video")))}));
    EXPECT_EQ(chatTexts(*c).size(), 2);
    EXPECT_TRUE(c->pendingProposals().isEmpty());

    // Rejected, then asked for with other content: queued under a new id.
    runTask(c->apply({act(proposal(Kind::rule, QStringLiteral("games"), QStringLiteral("Less games")))}));
    c->rejectProposal(QStringLiteral("games"));
    runTask(
        c->apply({act(proposal(Kind::rule, QStringLiteral("games"), QStringLiteral("No games at all")))}));
    EXPECT_EQ(chatTexts(*c).last(), queued(QStringLiteral("No games at all")));
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("games-2")});
    EXPECT_EQ(c->rules().rules().size(), 1);
}

TEST_F(ApplyTest, TemporaryModesSwitchAtOnceWithinAMinuteAndAWeek) {
    auto c = makeActionsCoordinator();
    runTask(c->apply({RurezAction::setTemporaryMode(CoachMode::focus, 0)}));
    EXPECT_EQ(c->settings().settings().mode, CoachMode::focus);
    EXPECT_EQ(c->settings().settings().modeRevertAt, clock->now().addSecs(60));
    runTask(c->apply({RurezAction::setTemporaryMode(CoachMode::studying, 20000)}));
    EXPECT_EQ(c->settings().settings().mode, CoachMode::studying);
    EXPECT_EQ(c->settings().settings().modeRevertAt, clock->now().addSecs(10080 * 60));
    EXPECT_TRUE(chatTexts(*c).isEmpty());
}

TEST_F(ApplyTest, AnEmptyReplyOnlyRefreshes) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));
    runTask(c->apply({}));
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("dentist")});
    EXPECT_TRUE(chatTexts(*c).isEmpty());
}

} // namespace
} // namespace wobblefen::test
