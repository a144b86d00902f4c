#pragma once

#include "records/RuleProposal.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace wobblefen {

class StampedButton;
class VovCoordinator;

// One pending proposal in the chat: what kind of change it is, its headline and detail, and the
// buttons that settle it through the coordinator ("Confirm", "Allow always" for calendar events,
// reminders and setting changes, "Reject"). The card goes away when the coordinator republishes
// its pending proposals without this one. While a decision runs, the buttons are off, so a second
// press cannot start a second decision.
//
// The card fits any width it is given from a small fixed minimum, whatever its text: the headline
// and the detail wrap, inside a word too where one is longer than the line, so the buttons are
// always whole. The buttons are reached with Tab and decide with Space, Return or Enter.
class ProposalCard final : public QWidget {
    Q_OBJECT
public:
    enum class Decision { confirm, allowAlways, reject };

    ProposalCard(VovCoordinator& coordinator, const RuleProposal& proposal, QWidget* parent = nullptr);

    const RuleProposal& proposal() const { return m_proposal; }

    static QString symbolName(RuleProposal::Kind kind);
    static QString kindLabel(RuleProposal::Kind kind);
    static bool offersAllowAlways(RuleProposal::Kind kind);
    static QString headline(const RuleProposal& proposal);
    static QString detail(const RuleProposal& proposal);
    // A medium date and a short time in the user's locale and zone, e.g. "Mar 7, 2025, 3:00 PM".
    static QString displayDateTime(const QDateTime& time);

    // Starts the decision unless one is running; what the buttons do.
    void decide(Decision decision);
    bool decisionInFlight() const { return m_inFlight; }

    // The buttons in the order the keyboard goes through them: Confirm, Allow always, Reject.
    const QList<StampedButton*>& buttons() const { return m_buttons; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runDecision(QPointer<ProposalCard> card, QPointer<VovCoordinator> coordinator,
                                         Decision decision, QString proposalId);
    void setButtonsEnabled(bool enabled);

    QPointer<VovCoordinator> m_coordinator;
    RuleProposal m_proposal;
    QList<StampedButton*> m_buttons;
    bool m_inFlight = false;
    // The button that had keyboard focus when its decision started; it gets it back if the card
    // stays (the decision did not settle the proposal).
    QPointer<StampedButton> m_focusAfterDecision;
};

} // namespace wobblefen
