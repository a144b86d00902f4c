// The write gate and the performer of writes: what becomes of a change the model asks for.
#include "coordinator/VovCoordinator.h"

#include "actions/ProposalManager.h"
#include "core/DisplayDates.h"
#include "core/Uuid.h"
#include "integrations/CalendarService.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/ActionAutonomy.h"
#include "records/SettingsStore.h"
#include "records/SettingsWriteLogic.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

const QStringList kWriteTags{u"write"_s};

PermissionState accessTo(const CalendarService* calendar, CalendarEntity entity) {
    return calendar ? calendar->authorizationStatus(entity) : PermissionState::notRequested;
}

} // namespace

QCoro::Task<void> VovCoordinator::handleWrite(RuleProposal proposal) {
    const VovSettings snapshot = m_settings->settings();
    bool alwaysAsks = false;
    if (proposal.kind == RuleProposal::Kind::settingsChange && proposal.settingsChange) {
        const ProposedSettingsChange& change = *proposal.settingsChange;
        if (const auto reason = SettingsWriteLogic::validate(change.key, change.value, snapshot)) {
            noteWriteResult(u"I can't change that setting: "_s + *reason, kWriteTags);
            co_return;
        }
        alwaysAsks = SettingsWriteLogic::alwaysConfirmKeys().contains(change.key);
    }
    if (proposal.kind == RuleProposal::Kind::forgetMemory) {
        // Never performed at once, whatever the settings say.
        if (const auto resolved = resolveForget(proposal))
            queueProposal(*resolved);
        co_return;
    }
    if (alwaysAsks ||
        ActionAutonomy::requiresConfirmation(RuleProposal::actionClass(proposal.kind), snapshot)) {
        queueProposal(proposal);
        co_return;
    }
    co_await performAllowedWrite(std::move(proposal));
}

void VovCoordinator::queueProposal(const RuleProposal& proposal) {
    const RuleProposal held = m_proposals->registerProposal(proposal);
    if (held.id == proposal.id)
        noteProposalState(u"Queued for your confirmation: "_s + proposal.name +
                          u" \u2014 confirm it in the banner above."_s);
}

// Through the ledger, so a retried turn or a repeated request is a duplicate instead of a second
// event or reminder.
QCoro::Task<void> VovCoordinator::performAllowedWrite(RuleProposal proposal) {
    QPointer<VovCoordinator> self(this);
    const ConfirmResult result = co_await m_proposals->performOnce(
        std::move(proposal), [this](RuleProposal p) { return performWrite(std::move(p)); });
    if (!self)
        co_return;
    // Nothing was queued, so the user can simply ask again.
    if (result.kind == ConfirmResult::Kind::failed)
        noteWriteResult(u"That didn't work: "_s + result.message, kWriteTags);
}

QCoro::Task<QUuid> VovCoordinator::performWrite(RuleProposal proposal) {
    QPointer<VovCoordinator> self(this);
    QString text;
    QStringList tags;
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        throw WriteError::unsupported(u"rules are confirmed through the rule store"_s);

    case RuleProposal::Kind::calendarEvent: {
        if (!proposal.event)
            throw WriteError::unsupported(u"missing event payload"_s);
        if (accessTo(m_calendar.get(), CalendarEntity::events) != PermissionState::granted)
            throw WriteError::noAccess(u"Calendar"_s);
        const ProposedCalendarEvent& event = *proposal.event;
        const std::shared_ptr<CalendarService> calendar = m_calendar;
        const std::shared_ptr<ReferenceMemoryStore> reference = m_reference;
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
        if (!proposal.reminder)
            throw WriteError::unsupported(u"missing reminder payload"_s);
        if (accessTo(m_calendar.get(), CalendarEntity::reminders) != PermissionState::granted)
            throw WriteError::noAccess(u"Reminders"_s);
        const ProposedReminder& reminder = *proposal.reminder;
        const std::shared_ptr<CalendarService> calendar = m_calendar;
        const std::shared_ptr<ReferenceMemoryStore> reference = m_reference;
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
        if (!proposal.settingsChange)
            throw WriteError::unsupported(u"missing settings payload"_s);
        const ProposedSettingsChange& change = *proposal.settingsChange;
        const VovSettings before = m_settings->settings();
        SettingsWriteResult result;
        m_settings->update([&](VovSettings& settings) {
            result = SettingsWriteLogic::apply(change.key, change.value, settings);
        });
        if (!result.ok())
            throw WriteError::unsupported(result.error->reason);
        text = selfIdentityNote(change.key, before).value_or(u"Changed setting: "_s + result.summary + u'.');
        tags = QStringList{u"write"_s, u"settingsChange"_s};
        break;
    }

    case RuleProposal::Kind::forgetMemory:
        if (!proposal.forget)
            throw WriteError::unsupported(u"missing forget payload"_s);
        text = executeForget(*proposal.forget);
        tags = QStringList{u"write"_s, u"forgetMemory"_s};
        break;
    }
    noteWriteResult(text, tags);
    co_return newUuid();
}

} // namespace wobblefen
