#include "CoordinatorFixture.h"

#include "actions/ProposalManager.h"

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
