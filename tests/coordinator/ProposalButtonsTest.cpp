#include "ActionsFixture.h"
#include "MemorySeeds.h"
#include "memory/MemoryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen::test {
namespace {

using Kind = RuleProposal::Kind;
using Status = RuleProposal::Status;

QStringList tagsOfLast(const VovCoordinator& c) {
    return c.observations().observations().isEmpty() ? QStringList()
                                                     : c.observations().observations().last().tags;
}

TEST_F(ActionsTest, ConfirmingARuleCreatesItOnceAndSaysSo) {
    auto c = makeActionsCoordinator();
    RuleProposal rule = proposal(Kind::rule, QStringLiteral("gym-rule"), QStringLiteral("Less video"));
    rule.applicationMatch = {QStringLiteral("Video")};
    rule.thresholdMinutes = 30;
    c->proposals().registerProposal(rule);
    c->refresh();
    ASSERT_EQ(pendingIDs(*c), QStringList{QStringLiteral("gym-rule")});

    runTask(c->confirmProposal(QStringLiteral("gym-rule")));
    ASSERT_EQ(c->rules().rules().size(), 1);
    EXPECT_TRUE(c->rules().rules().first().enabled);
    EXPECT_EQ(c->rules().rules().first().name, QStringLiteral("Less video"));
    EXPECT_EQ(chatTexts(*c), QStringList{QStringLiteral("Rule is now active: Less video.")});
    EXPECT_TRUE(c->pendingProposals().isEmpty());

    runTask(c->confirmProposal(QStringLiteral("gym-rule")));
    runTask(c->confirmProposal(QStringLiteral("no-such-proposal")));
    EXPECT_EQ(c->rules().rules().size(), 1);
    EXPECT_EQ(chatTexts(*c).size(), 1);
}

TEST_F(ActionsTest, ConfirmingAnEventSavesItOnceSyncsEventsAndTellsTheResult) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));

    runTask(c->confirmProposal(QStringLiteral("dentist")));
    ASSERT_EQ(calendar->savedEvents.size(), 1);
    const CalendarEventDTO& saved = calendar->savedEvents.first();
    EXPECT_EQ(saved.title, QStringLiteral("Dentist"));
    EXPECT_EQ(saved.startDate, at("2025-03-07T14:00:00Z"));
    EXPECT_EQ(saved.endDate, at("2025-03-07T15:00:00Z"));
    EXPECT_EQ(saved.notes, QStringLiteral("bring forms"));
    EXPECT_EQ(saved.calendarName, QStringLiteral("Personal"));
    EXPECT_FALSE(saved.isAllDay);
    EXPECT_EQ(saved.id.size(), 36);
    EXPECT_EQ(saved.id, saved.id.toUpper());
    // The events alone are synced, into the coordinator's reference memory.
    ASSERT_EQ(calendar->eventFetches.size(), 1);
    EXPECT_EQ(calendar->eventFetches.first().first, clock->now());
    EXPECT_EQ(calendar->reminderFetches, 0);
    ASSERT_EQ(c->reference().items(QStringLiteral("calendar.events")).size(), 1);
    EXPECT_EQ(c->reference().items(QStringLiteral("calendar.events")).first().title,
              QStringLiteral("Dentist \u2014 2025-03-07 15:00"));
    // The confirmation's closing refresh publishes that sync.
    EXPECT_EQ(c->calendarStatus(),
              (CalendarSyncState{clock->now(), QStringLiteral("ok"), std::nullopt, 1, 0}));

    // Berlin time, en_US: the end is written but not told.
    const QString told = QStringLiteral("Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM.");
    EXPECT_EQ(chatTexts(*c), QStringList{told});
    ASSERT_EQ(c->observations().count(), 1);
    EXPECT_EQ(c->observations().observations().first().summary, told);
    EXPECT_EQ(tagsOfLast(*c), (QStringList{QStringLiteral("write"), QStringLiteral("calendarEvent")}));
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist"))->status, Status::confirmed);
    EXPECT_TRUE(c->proposals().ledger().contains(QStringLiteral("dentist")));
    EXPECT_TRUE(c->pendingProposals().isEmpty());

    runTask(c->confirmProposal(QStringLiteral("dentist")));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(chatTexts(*c).size(), 1);
}

TEST_F(ActionsTest, OverlappingConfirmationsOfOneEventSaveItOnce) {
    calendar->saveDelay = std::chrono::milliseconds(20);
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));
    QCoro::Task<void> first = c->confirmProposal(QStringLiteral("dentist"));
    runTask(c->confirmProposal(QStringLiteral("dentist")));
    runTask(std::move(first));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(chatTexts(*c).size(), 1);
}

TEST_F(ActionsTest, RemindersAreSavedAndToldWithTheirDueTimeWhenTheyHaveOne) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(reminderProposal(QStringLiteral("no-due")));
    c->proposals().registerProposal(reminderProposal(QStringLiteral("due"), at("2025-03-08T07:30:00Z")));
    runTask(c->confirmProposal(QStringLiteral("no-due")));
    runTask(c->confirmProposal(QStringLiteral("due")));

    ASSERT_EQ(calendar->savedReminders.size(), 2);
    const ReminderDTO& saved = calendar->savedReminders.at(1);
    EXPECT_EQ(saved.title, QStringLiteral("Call back"));
    EXPECT_EQ(saved.dueDate, at("2025-03-08T07:30:00Z"));
    EXPECT_EQ(saved.notes, QStringLiteral("about the lease"));
    EXPECT_FALSE(saved.listName);
    EXPECT_FALSE(saved.isCompleted);
    EXPECT_NE(calendar->savedReminders.at(0).id, saved.id);
    EXPECT_EQ(calendar->reminderFetches, 2);
    EXPECT_TRUE(calendar->eventFetches.isEmpty());
    EXPECT_EQ(c->reference().items(QStringLiteral("calendar.reminders")).size(), 2);
    EXPECT_EQ(chatTexts(*c),
              (QStringList{QStringLiteral("Added reminder 'Call back'."),
                           QStringLiteral("Added reminder 'Call back' due Mar 8, 2025, 8:30 AM.")}));
    EXPECT_EQ(tagsOfLast(*c), (QStringList{QStringLiteral("write"), QStringLiteral("reminder")}));
    // Each write returns its own id for the ledger.
    EXPECT_NE(c->proposals().ledger().value(QStringLiteral("no-due")),
              c->proposals().ledger().value(QStringLiteral("due")));
}

struct FailedWrite {
    const char* label;
    std::function<void(FakeCalendarProvider&)> arrange;
    RuleProposal proposal;
    QString reason;
};

TEST_F(ActionsTest, AConfirmedWriteThatFailsIsToldAndStaysPending) {
    RuleProposal noEvent = eventProposal(QStringLiteral("p"));
    noEvent.payload = {};
    RuleProposal noReminder = reminderProposal(QStringLiteral("p"));
    noReminder.payload = {};
    RuleProposal noSettings =
        settingsProposal(QStringLiteral("p"), QStringLiteral("mode"), JSONValue(QStringLiteral("focus")));
    noSettings.payload = {};
    RuleProposal noForget = proposal(Kind::forgetMemory, QStringLiteral("p"), QStringLiteral("Forget"));
    const auto nothing = [](FakeCalendarProvider&) {};
    const QList<FailedWrite> cases{
        {"calendar never asked",
         [](FakeCalendarProvider& f) { f.access[CalendarEntity::events] = PermissionState::notRequested; },
         eventProposal(QStringLiteral("p")), QStringLiteral("Calendar access is not granted")},
        {"reminders denied",
         [](FakeCalendarProvider& f) { f.access[CalendarEntity::reminders] = PermissionState::denied; },
         reminderProposal(QStringLiteral("p")), QStringLiteral("Reminders access is not granted")},
        {"the store refuses",
         [](FakeCalendarProvider& f) { f.refuseSaves = QStringLiteral("calendar is read-only"); },
         eventProposal(QStringLiteral("p")), QStringLiteral("calendar is read-only")},
        {"event without payload", nothing, noEvent, QStringLiteral("missing event payload")},
        {"reminder without payload", nothing, noReminder, QStringLiteral("missing reminder payload")},
        {"settings without payload", nothing, noSettings, QStringLiteral("missing settings payload")},
        {"forget without payload", nothing, noForget, QStringLiteral("missing forget payload")},
        {"a setting the model may not change", nothing,
         settingsProposal(QStringLiteral("p"), QStringLiteral("apiKey"), JSONValue(QStringLiteral("x"))),
         QStringLiteral("'apiKey' is not a setting the assistant may change")},
    };
    for (const FailedWrite& c : cases) {
        SCOPED_TRACE(c.label);
        TempDataDir caseDir;
        calendar = std::make_shared<FakeCalendarProvider>();
        c.arrange(*calendar);
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.calendar = calendar;
        VovCoordinator coordinator(caseDir.path(), dependencies);
        coordinator.proposals().registerProposal(c.proposal);

        runTask(coordinator.confirmProposal(QStringLiteral("p")));
        EXPECT_EQ(chatTexts(coordinator), QStringList{QStringLiteral("That didn't work: ") + c.reason});
        EXPECT_EQ(tagsOfLast(coordinator), QStringList{QStringLiteral("write")});
        EXPECT_EQ(pendingIDs(coordinator), QStringList{QStringLiteral("p")});
        EXPECT_TRUE(coordinator.proposals().ledger().isEmpty());
        EXPECT_TRUE(calendar->savedEvents.isEmpty() && calendar->savedReminders.isEmpty());
        EXPECT_TRUE(calendar->eventFetches.isEmpty());
        EXPECT_EQ(calendar->reminderFetches, 0);
    }
}

TEST_F(ActionsTest, AFailedConfirmationCanBeConfirmedAgainOnceTheCauseIsGone) {
    calendar->access[CalendarEntity::events] = PermissionState::denied;
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));
    runTask(c->confirmProposal(QStringLiteral("dentist")));
    calendar->access[CalendarEntity::events] = PermissionState::granted;
    runTask(c->confirmProposal(QStringLiteral("dentist")));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_TRUE(c->pendingProposals().isEmpty());
    EXPECT_EQ(chatTexts(*c).last(),
              QStringLiteral("Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM."));
}

TEST_F(ActionsTest, ConfirmedSettingsChangesAreToldAsChangesOrAsTheCompanionsNewSelf) {
    auto c = makeActionsCoordinator();
    c->settings().update([](VovSettings& s) { s.mascot = QStringLiteral("mouse"); });
    c->proposals().registerProposal(
        settingsProposal(QStringLiteral("mode"), QStringLiteral("mode"), JSONValue(QStringLiteral("focus"))));
    c->proposals().registerProposal(settingsProposal(QStringLiteral("form"), QStringLiteral("mascot"),
                                                     JSONValue(QStringLiteral("axolotl"))));
    c->proposals().registerProposal(
        settingsProposal(QStringLiteral("same"), QStringLiteral("mode"), JSONValue(QStringLiteral("focus"))));
    runTask(c->confirmProposal(QStringLiteral("mode")));
    runTask(c->confirmProposal(QStringLiteral("form")));
    // A change to the value it already has is told all the same.
    runTask(c->confirmProposal(QStringLiteral("same")));

    EXPECT_EQ(c->settings().settings().mode, CoachMode::focus);
    EXPECT_EQ(c->settings().settings().mascot, QStringLiteral("axolotl"));
    EXPECT_EQ(chatTexts(*c),
              (QStringList{QStringLiteral("Changed setting: mode \u2192 Focus."),
                           VovCoordinator::selfChangeNote(VovCoordinator::SelfIdentityChange::form,
                                                          QStringLiteral("mouse"), QStringLiteral("axolotl")),
                           QStringLiteral("Changed setting: mode \u2192 Focus.")}));
    EXPECT_EQ(tagsOfLast(*c), (QStringList{QStringLiteral("write"), QStringLiteral("settingsChange")}));
    // Saved to settings.json.
    const QJsonObject file = QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    EXPECT_EQ(file.value(QStringLiteral("mascot")).toString(), QStringLiteral("axolotl"));
}

TEST_F(ActionsTest, AllowAlwaysStopsAskingForTheKindAndConfirms) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(reminderProposal(QStringLiteral("call")));
    runTask(c->allowAlwaysProposal(QStringLiteral("call")));
    EXPECT_EQ(c->settings().settings().actionConfirmations,
              (QMap<QString, bool>{{QStringLiteral("reminder_write"), false}}));
    const QJsonObject file = QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    EXPECT_EQ(file.value(QStringLiteral("actionConfirmations")).toObject(),
              (QJsonObject{{QStringLiteral("reminder_write"), false}}));
    EXPECT_EQ(calendar->savedReminders.size(), 1);
    EXPECT_TRUE(c->pendingProposals().isEmpty());

    // An unknown proposal id changes no setting.
    runTask(c->allowAlwaysProposal(QStringLiteral("nothing-like-it")));
    EXPECT_EQ(c->settings().settings().actionConfirmations.size(), 1);

    // Later reminders are made without a card.
    RuleProposal later = reminderProposal(QStringLiteral("later"));
    runTask(c->apply({RurezAction::proposal(later)}));
    EXPECT_EQ(calendar->savedReminders.size(), 2);
    EXPECT_TRUE(c->pendingProposals().isEmpty());
}

TEST_F(ActionsTest, AllowAlwaysOnAKeyThatAlwaysAsksStillLeavesThatKeyAsking) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(
        settingsProposal(QStringLiteral("sync"), QStringLiteral("cloudSyncEnabled"), JSONValue(true)));
    runTask(c->allowAlwaysProposal(QStringLiteral("sync")));
    EXPECT_EQ(c->settings().settings().actionConfirmations.value(QStringLiteral("settings_change"), true),
              false);
    EXPECT_TRUE(c->settings().settings().cloudSyncEnabled);

    runTask(c->apply({RurezAction::proposal(settingsProposal(
        QStringLiteral("sync-off"), QStringLiteral("cloudSyncEnabled"), JSONValue(false)))}));
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("sync-off")});
    EXPECT_TRUE(c->settings().settings().cloudSyncEnabled);
}

TEST_F(ActionsTest, RejectingDismissesTheCardWithANote) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));
    c->refresh();
    c->rejectProposal(QStringLiteral("dentist"));
    EXPECT_EQ(chatTexts(*c), QStringList{QStringLiteral("Dismissed the pending proposal: Dentist.")});
    EXPECT_EQ(c->proposals().proposal(QStringLiteral("dentist"))->status, Status::rejected);
    EXPECT_TRUE(c->pendingProposals().isEmpty());
    EXPECT_TRUE(calendar->savedEvents.isEmpty());

    c->rejectProposal(QStringLiteral("no-such-proposal"));
    EXPECT_EQ(chatTexts(*c).size(), 1);
}

TEST_F(ActionsTest, ConfirmingAForgetRequestDeletesWhatItCapturedAndTellsIt) {
    auto c = makeActionsCoordinator();
    c->observations().add(seedObservation(seedID(1), "2025-03-01T10:00:00Z", QStringLiteral("gym session")));
    RuleProposal forget =
        proposal(Kind::forgetMemory, QStringLiteral("forget-gym"), QStringLiteral("Forget"));
    forget.payload = ProposedForget{
        {std::nullopt, std::nullopt, QStringLiteral("gym"), std::nullopt, std::nullopt, std::nullopt},
        ProposedForget::Target::observations,
        QStringLiteral("Forget gym"),
        QList<QUuid>{seedID(1)}};
    c->proposals().registerProposal(forget);
    runTask(c->confirmProposal(QStringLiteral("forget-gym")));
    EXPECT_EQ(chatTexts(*c), QStringList{QStringLiteral("Forgot 1 observation.")});
    // The only observation left is the note of the result.
    ASSERT_EQ(c->observations().count(), 1);
    EXPECT_EQ(tagsOfLast(*c), (QStringList{QStringLiteral("write"), QStringLiteral("forgetMemory")}));
}

TEST_F(ActionsTest, UpdateSettingsSavesAndRefreshes) {
    auto c = makeActionsCoordinator();
    c->proposals().registerProposal(eventProposal(QStringLiteral("dentist")));
    c->updateSettings([](VovSettings& s) { s.mode = CoachMode::studying; });
    EXPECT_EQ(c->settings().settings().mode, CoachMode::studying);
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("dentist")});
}

} // namespace
} // namespace wobblefen::test
