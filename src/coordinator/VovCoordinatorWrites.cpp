// The write gate and the performer of writes: what becomes of a change the model asks for.
#include "coordinator/VovCoordinator.h"

#include "actions/ProposalManager.h"
#include "actions/WriteError.h"
#include "actions/WriteGate.h"
#include "core/DisplayDates.h"
#include "core/Uuid.h"
#include "integrations/CalendarService.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "records/SettingsWriteLogic.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

const QStringList kWriteTags{u"write"_s};

} // namespace

QCoro::Task<void> VovCoordinator::handleWrite(RuleProposal proposal) {
    const WriteDecision decision = WriteGate::decide(proposal, m_services.settings->settings());
    switch (decision.kind) {
    case WriteDecision::Kind::refuse:
        noteWriteResult(u"I can't change that setting: "_s + decision.reason, kWriteTags);
        co_return;
    case WriteDecision::Kind::queue:
        // A forget request is described as what it will delete before it is shown.
        if (proposal.kind == RuleProposal::Kind::forgetMemory) {
            if (const auto resolved = resolveForget(proposal))
                queueProposal(*resolved);
        } else {
            queueProposal(proposal);
        }
        co_return;
    case WriteDecision::Kind::perform:
        co_await performAllowedWrite(std::move(proposal));
        co_return;
    }
}

void VovCoordinator::queueProposal(const RuleProposal& proposal) {
    const RuleProposal held = m_services.proposals->registerProposal(proposal);
    if (held.id == proposal.id)
        noteProposalState(u"Queued for your confirmation: "_s + proposal.name +
                          u" \u2014 confirm it in the banner above."_s);
}

// Through the ledger, so a retried turn or a repeated request is a duplicate instead of a second
// event or reminder.
QCoro::Task<void> VovCoordinator::performAllowedWrite(RuleProposal proposal) {
    QPointer<VovCoordinator> self(this);
    const ConfirmResult result = co_await m_services.proposals->performOnce(
        std::move(proposal), [this](RuleProposal p) { return performWrite(std::move(p)); });
    if (!self)
        co_return;
    // Nothing was queued, so the user can simply ask again.
    if (result.kind == ConfirmResult::Kind::failed)
        noteWriteResult(u"That didn't work: "_s + result.message, kWriteTags);
}

QCoro::Task<QUuid> VovCoordinator::performWrite(RuleProposal proposal) {
    QPointer<VovCoordinator> self(this);
    if (proposal.kind == RuleProposal::Kind::rule)
        throw WriteError::unsupported(u"rules are confirmed through the rule store"_s);
    // A proposal read from a file that lacked its payload.
    if (!proposal.hasPayloadOfKind())
        throw WriteError::unsupported(u"missing "_s + RuleProposal::payloadName(proposal.kind) +
                                      u" payload"_s);
    QString text;
    QStringList tags;
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        break;

    case RuleProposal::Kind::calendarEvent: {
        if (!mayUse(m_services.calendar->authorizationStatus(CalendarEntity::events)))
            throw WriteError::noAccess(u"Calendar"_s);
        const ProposedCalendarEvent event = *proposal.event();
        const std::shared_ptr<CalendarService> calendar = m_services.calendar;
        const std::shared_ptr<ReferenceMemoryStore> reference = m_services.reference;
        // Built as a named value: g++ 12 destroys a braced temporary inside a co_await twice.
        CalendarEventDTO dto{uuidText(newUuid()), event.title, event.start, event.end,
                             event.calendarName,  event.notes, false};
        co_await calendar->saveEvent(std::move(dto));
        if (!self)
            co_return newUuid();
        co_await calendar->sync(m_clock->now(), true, false, reference);
        if (!self)
            co_return newUuid();
        text = u"Added '"_s + event.title + u"' to your calendar for "_s +
               DisplayDates::abbreviatedDateTime(event.start) + u'.';
        tags = QStringList{u"write"_s, u"calendarEvent"_s};
        break;
    }

    case RuleProposal::Kind::reminder: {
        if (!mayUse(m_services.calendar->authorizationStatus(CalendarEntity::reminders)))
            throw WriteError::noAccess(u"Reminders"_s);
        const ProposedReminder reminder = *proposal.reminder();
        const std::shared_ptr<CalendarService> calendar = m_services.calendar;
        const std::shared_ptr<ReferenceMemoryStore> reference = m_services.reference;
        ReminderDTO dto{uuidText(newUuid()), reminder.title, reminder.due,
                        std::nullopt,        reminder.notes, false};
        co_await calendar->saveReminder(std::move(dto));
        if (!self)
            co_return newUuid();
        co_await calendar->sync(m_clock->now(), false, true, reference);
        if (!self)
            co_return newUuid();
        text = u"Added reminder '"_s + reminder.title + u'\'';
        if (reminder.due)
            text += u" due "_s + DisplayDates::abbreviatedDateTime(*reminder.due);
        text += u'.';
        tags = QStringList{u"write"_s, u"reminder"_s};
        break;
    }

    case RuleProposal::Kind::settingsChange: {
        const ProposedSettingsChange& change = *proposal.settingsChange();
        const VovSettings before = m_services.settings->settings();
        SettingsWriteResult result;
        m_services.settings->update([&](VovSettings& settings) {
            result = SettingsWriteLogic::apply(change.key, change.value, settings);
        });
        if (!result.ok())
            throw WriteError::unsupported(result.error->reason);
        text = selfIdentityNote(change.key, before).value_or(u"Changed setting: "_s + result.summary + u'.');
        tags = QStringList{u"write"_s, u"settingsChange"_s};
        break;
    }

    case RuleProposal::Kind::forgetMemory:
        text = executeForget(*proposal.forget());
        tags = QStringList{u"write"_s, u"forgetMemory"_s};
        break;
    }
    noteWriteResult(text, tags);
    co_return newUuid();
}

} // namespace wobblefen
