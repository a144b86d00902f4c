#include "CoordinatorFixture.h"

#include "actions/ProposalManager.h"
#include "support/FakeCalendarProvider.h"

#include <QSignalSpy>

using namespace wobblefen;
using namespace wobblefen::test;

using RefreshTest = CoordinatorTest;

TEST_F(RefreshTest, PublishesThePendingProposals) {
    {
        auto coordinator = makeCoordinator();
        RuleProposal proposal;
        proposal.id = QUuid::createUuid();
        proposal.proposalId = QStringLiteral("less-youtube");
        proposal.name = QStringLiteral("Less YouTube");
        proposal.createdAt = clock->now();
        coordinator->proposals().registerProposal(proposal);
        EXPECT_TRUE(coordinator->pendingProposals().isEmpty()) << "published at the next refresh";
    }
    // The proposals file is in the coordinator's data folder.
    auto coordinator = makeCoordinator();
    QSignalSpy changed(coordinator.get(), &VovCoordinator::pendingProposalsChanged);
    coordinator->refresh();
    ASSERT_EQ(coordinator->pendingProposals().size(), 1);
    EXPECT_EQ(coordinator->pendingProposals().first().proposalId, QStringLiteral("less-youtube"));
    EXPECT_EQ(changed.count(), 1);
    coordinator->refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";

    coordinator->proposals().reject(QStringLiteral("less-youtube"));
    coordinator->refresh();
    EXPECT_TRUE(coordinator->pendingProposals().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RefreshTest, PublishesTheCalendarSyncStateAndAccess) {
    dir.write(QStringLiteral("calendar.json"),
              R"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "partial", "eventCount": 3,
                  "lastError": "reminders access not granted"})");
    auto store = std::make_shared<FakeCalendarProvider>();
    store->access[CalendarEntity::reminders] = PermissionState::denied;
    VovCoordinatorDependencies dependencies;
    dependencies.clock = clock;
    dependencies.scheduler = scheduler;
    dependencies.keychain = keychain;
    dependencies.calendar = store;
    VovCoordinator coordinator(dir.path(), dependencies);
    EXPECT_EQ(coordinator.calendarStatus(), CalendarSyncState());
    EXPECT_EQ(coordinator.calendarPermission(), PermissionState::notRequested);
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::notRequested);

    QSignalSpy changed(&coordinator, &VovCoordinator::calendarStateChanged);
    coordinator.refresh();
    EXPECT_EQ(coordinator.calendarStatus(),
              (CalendarSyncState{at("2025-03-07T09:00:00Z"), QStringLiteral("partial"),
                                 QStringLiteral("reminders access not granted"), 3, 0}));
    EXPECT_EQ(coordinator.calendarPermission(), PermissionState::granted);
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::denied);
    EXPECT_EQ(changed.count(), 1);
    coordinator.refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";

    store->access[CalendarEntity::reminders] = PermissionState::granted;
    coordinator.refresh();
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::granted);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RefreshTest, WithoutACalendarStoreTheDesktopsIsUsed) {
    // The user agreed to calendar access in an earlier run; asking the store's answer takes no bus.
    dir.write(QStringLiteral("calendar-access.json"), R"({"events": true})");
    auto coordinator = makeCoordinator();
    coordinator->refresh();
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::granted);
    EXPECT_EQ(coordinator->remindersPermission(), PermissionState::notRequested);
    EXPECT_EQ(coordinator->calendarStatus().lastStatus, QStringLiteral("never synced"));
}

TEST_F(RefreshTest, PublishesTheSchoolSyncStates) {
    dir.write(QStringLiteral("canvas.json"),
              R"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "ok", "courseCount": 4,
                  "deadlineCount": 2, "remindedKeys": []})");
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->canvasStatus().lastStatus, QStringLiteral("never synced"));
    EXPECT_EQ(coordinator->classroomStatus(), ClassroomSyncState());

    QSignalSpy changed(coordinator.get(), &VovCoordinator::schoolStateChanged);
    coordinator->refresh();
    EXPECT_EQ(coordinator->canvasStatus().lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(coordinator->canvasStatus().courseCount, 4);
    EXPECT_EQ(coordinator->canvasStatus().lastSyncAt, at("2025-03-07T09:00:00Z"));
    EXPECT_EQ(coordinator->classroomStatus(), ClassroomSyncState()) << "no classroom.json: never synced";
    EXPECT_EQ(changed.count(), 1);
    coordinator->refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";
}
