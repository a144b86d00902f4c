#include "ui/chat/ProposalCard.h"

#include "coordinator/VovCoordinator.h"
#include "core/DisplayDates.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/SystemZone.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/DraftCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

QString shortTime(const QDateTime& time) {
    return DisplayDates::shortTime(time, systemZone());
}

} // namespace

QString ProposalCard::symbolName(RuleProposal::Kind kind) {
    switch (kind) {
    case RuleProposal::Kind::rule:
        return u"checklist"_s;
    case RuleProposal::Kind::calendarEvent:
        return u"calendar.badge.plus"_s;
    case RuleProposal::Kind::reminder:
        return u"bell.badge"_s;
    case RuleProposal::Kind::settingsChange:
        return u"gearshape"_s;
    case RuleProposal::Kind::forgetMemory:
        return u"trash"_s;
    }
    return {};
}

QString ProposalCard::kindLabel(RuleProposal::Kind kind) {
    switch (kind) {
    case RuleProposal::Kind::rule:
        return u"Proposed rule"_s;
    case RuleProposal::Kind::calendarEvent:
        return u"Calendar event"_s;
    case RuleProposal::Kind::reminder:
        return u"Reminder"_s;
    case RuleProposal::Kind::settingsChange:
        return u"Setting change"_s;
    case RuleProposal::Kind::forgetMemory:
        return u"Forget \u2014 permanent"_s;
    }
    return {};
}

bool ProposalCard::offersAllowAlways(RuleProposal::Kind kind) {
    return kind == RuleProposal::Kind::calendarEvent || kind == RuleProposal::Kind::reminder ||
           kind == RuleProposal::Kind::settingsChange;
}

QString ProposalCard::headline(const RuleProposal& proposal) {
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        return u"Proposed rule: "_s + proposal.name;
    case RuleProposal::Kind::calendarEvent:
        return u"Add calendar event: "_s + proposal.name;
    case RuleProposal::Kind::reminder:
        return u"Add reminder: "_s + proposal.name;
    case RuleProposal::Kind::settingsChange:
        return u"Change setting: "_s + proposal.name;
    case RuleProposal::Kind::forgetMemory:
        return u"Forget memory (permanent)"_s;
    }
    return {};
}

QString ProposalCard::displayDateTime(const QDateTime& time) {
    return DisplayDates::abbreviatedDateTime(time, systemZone());
}

QString ProposalCard::detail(const RuleProposal& proposal) {
    switch (proposal.kind) {
    case RuleProposal::Kind::rule: {
        QStringList quiet;
        for (CoachMode mode : proposal.excludedModes)
            quiet << displayName(mode);
        return u"After "_s + QString::number(proposal.thresholdMinutes) + u" min \u00B7 cooldown "_s +
               QString::number(proposal.cooldownMinutes) + u" min \u00B7 quiet in: "_s +
               (quiet.isEmpty() ? u"\u2014"_s : quiet.join(u", "_s));
    }
    case RuleProposal::Kind::calendarEvent: {
        const ProposedCalendarEvent* event = proposal.event();
        if (!event)
            return {};
        QString text = displayDateTime(event->start);
        if (event->end)
            text += u" \u2013 "_s + shortTime(*event->end);
        return text;
    }
    case RuleProposal::Kind::reminder: {
        const ProposedReminder* reminder = proposal.reminder();
        if (!reminder)
            return {};
        return reminder->due ? u"Due "_s + displayDateTime(*reminder->due) : u"No due date"_s;
    }
    case RuleProposal::Kind::settingsChange:
        return u"Runs immediately on confirm \u00B7 \"Allow always\" skips future asks for this kind"_s;
    case RuleProposal::Kind::forgetMemory: {
        const ProposedForget* forget = proposal.forget();
        return (forget ? forget->summary : proposal.name) + u" \u00B7 can't be undone"_s;
    }
    }
    return {};
}

ProposalCard::ProposalCard(VovCoordinator& coordinator, const RuleProposal& proposal, QWidget* parent)
    : QWidget(parent), m_coordinator(&coordinator), m_proposal(proposal) {
    setObjectName(u"proposalCard"_s);
    const RuleProposal::Kind kind = proposal.kind;
    const bool redDetail = kind == RuleProposal::Kind::calendarEvent || kind == RuleProposal::Kind::reminder;

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* symbol = new SymbolView(symbolName(kind), RevizUvera::inkSoft(), 20, content);
    symbol->setFixedWidth(24);
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new StampLabel(kindLabel(kind).toUpper(), RevizUvera::redInk(), 9.5, content));
    // Wrapped, within a word too, and never cut: a long link or setting key cannot widen the card
    // and push its buttons out of the panel.
    auto* headlineLabel = new ClampedText(headline(proposal), DormFonts::system(13, QFont::DemiBold),
                                          RevizUvera::ink(), ClampedText::kAllLines, content);
    headlineLabel->setObjectName(u"proposalHeadline"_s);
    texts->addWidget(headlineLabel);
    auto* detailLabel = new ClampedText(detail(proposal), DormFonts::system(11),
                                        redDetail ? RevizUvera::redInk() : RevizUvera::inkSoft(),
                                        ClampedText::kAllLines, content);
    detailLabel->setObjectName(u"proposalDetail"_s);
    texts->addWidget(detailLabel);
    texts->addStretch();
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    const StampedButtonStyle prominent{true, RevizUvera::highlighter()};
    const StampedButtonStyle plain{false, RevizUvera::highlighter()};
    const auto decisionButton = [this, content, &proposal](const QString& text,
                                                           const StampedButtonStyle& style,
                                                           const QString& name, Decision decision) {
        auto* button = new StampedButton(text, style, content);
        button->setObjectName(name);
        // Among many cards the button says which change it decides.
        button->setAccessibleDescription(headline(proposal));
        button->installEventFilter(this);
        connect(button, &QAbstractButton::clicked, this, [this, decision] { decide(decision); });
        m_buttons << button;
        return button;
    };
    buttons->addWidget(decisionButton(u"Confirm"_s, prominent, u"proposalConfirmButton"_s, Decision::confirm),
                       0, Qt::AlignRight);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(8);
    if (offersAllowAlways(kind))
        lower->addWidget(
            decisionButton(u"Allow always"_s, plain, u"proposalAllowAlwaysButton"_s, Decision::allowAlways));
    lower->addWidget(decisionButton(u"Reject"_s, plain, u"proposalRejectButton"_s, Decision::reject));
    buttons->addLayout(lower);
    buttons->addStretch();
    row->addLayout(buttons);

    auto* card = new DraftCard(12, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    setAccessibleName(headline(proposal));
}

bool ProposalCard::eventFilter(QObject* watched, QEvent* event) {
    // Space presses a focused button by itself; Return and Enter do here too.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<StampedButton*>(watched);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (button && enter && !key->isAutoRepeat() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            if (button->isEnabled())
                button->animateClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProposalCard::decide(Decision decision) {
    if (m_inFlight || !m_coordinator)
        return;
    m_inFlight = true;
    // A disabled button gives its focus to the next one in the chain; the card keeps it instead
    // while the decision runs, so the panel can hand it on when the card goes.
    m_focusAfterDecision = nullptr;
    for (StampedButton* button : std::as_const(m_buttons)) {
        if (button->hasFocus()) {
            m_focusAfterDecision = button;
            setFocus(Qt::OtherFocusReason);
        }
    }
    setButtonsEnabled(false);
    // Runs on by itself; it holds the card and the coordinator weakly.
    runDecision(QPointer<ProposalCard>(this), m_coordinator, decision, m_proposal.proposalId);
}

QCoro::Task<void> ProposalCard::runDecision(QPointer<ProposalCard> card, QPointer<VovCoordinator> coordinator,
                                            Decision decision, QString proposalId) {
    try {
        switch (decision) {
        case Decision::confirm:
            co_await coordinator->confirmProposal(proposalId);
            break;
        case Decision::allowAlways:
            co_await coordinator->allowAlwaysProposal(proposalId);
            break;
        case Decision::reject:
            coordinator->rejectProposal(proposalId);
            break;
        }
    } catch (const std::exception&) {
        rurezLog(u"proposal decision failed"_s, describeException(std::current_exception()));
    }
    // A proposal that is still pending (its write failed) can be decided again.
    if (card) {
        card->m_inFlight = false;
        card->setButtonsEnabled(true);
        if (card->m_focusAfterDecision && card->hasFocus())
            card->m_focusAfterDecision->setFocus(Qt::TabFocusReason);
        card->m_focusAfterDecision = nullptr;
    }
}

void ProposalCard::setButtonsEnabled(bool enabled) {
    for (StampedButton* button : std::as_const(m_buttons))
        button->setEnabled(enabled);
}

} // namespace wobblefen
