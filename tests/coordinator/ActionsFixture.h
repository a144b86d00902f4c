#pragma once

#include "CoordinatorFixture.h"
#include "actions/ProposalManager.h"
#include "chat/ChatHistoryStore.h"
#include "memory/ObservationStore.h"
#include "support/FakeCalendarProvider.h"

#include <QStringList>

#include <memory>

namespace wobblefen::test {

// A coordinator over a temp data folder with a recording calendar store.
class ActionsTest : public CoordinatorTest {
protected:
    std::unique_ptr<VovCoordinator> makeActionsCoordinator() {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.calendar = calendar;
        return std::make_unique<VovCoordinator>(dir.path(), dependencies);
    }

    static RuleProposal proposal(RuleProposal::Kind kind, const QString& proposalId, const QString& name) {
        RuleProposal p;
        p.id = QUuid::createUuid();
        p.proposalId = proposalId;
        p.kind = kind;
        p.name = name;
        p.createdAt = at("2025-03-07T09:00:00Z");
        return p;
    }

    static RuleProposal eventProposal(const QString& proposalId,
                                      const QString& title = QStringLiteral("Dentist")) {
        RuleProposal p = proposal(RuleProposal::Kind::calendarEvent, proposalId, title);
        p.payload = ProposedCalendarEvent{title, at("2025-03-07T14:00:00Z"), at("2025-03-07T15:00:00Z"),
                                          QStringLiteral("bring forms"), QStringLiteral("Personal")};
        return p;
    }

    static RuleProposal reminderProposal(const QString& proposalId,
                                         std::optional<QDateTime> due = std::nullopt) {
        RuleProposal p = proposal(RuleProposal::Kind::reminder, proposalId, QStringLiteral("Call back"));
        p.payload = ProposedReminder{QStringLiteral("Call back"), due, QStringLiteral("about the lease")};
        return p;
    }

    static RuleProposal settingsProposal(const QString& proposalId, const QString& key,
                                         const JSONValue& value) {
        RuleProposal p =
            proposal(RuleProposal::Kind::settingsChange, proposalId, QStringLiteral("Change ") + key);
        p.payload = ProposedSettingsChange{key, value};
        return p;
    }

    // The texts of the chat history, oldest first.
    static QStringList chatTexts(const VovCoordinator& c) {
        QStringList texts;
        for (const ChatMessage& m : c.history().messages())
            texts << m.text;
        return texts;
    }

    static QStringList pendingIDs(const VovCoordinator& c) {
        QStringList ids;
        for (const RuleProposal& p : c.pendingProposals())
            ids << p.proposalId;
        return ids;
    }

    std::shared_ptr<FakeCalendarProvider> calendar = std::make_shared<FakeCalendarProvider>();
};

} // namespace wobblefen::test
