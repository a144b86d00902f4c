#pragma once

#include "memory/ExpandedPeriod.h"
#include "memory/ReferenceSection.h"
#include "records/AccountabilityRule.h"
#include "records/InterventionOutcome.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class ActivityTracker;
class ChatHistoryStore;
class ChatService;
class Clock;
class DailySessionStore;
class InterventionService;
class MeetingNotesStore;
class MemoryStore;
class NativeMemoryRetrieval;
class ObservationStore;
class PeriodSummaryStore;
class PermissionProviding;
class ReferenceMemoryStore;
class RuleStore;
class SessionRolloverService;
class SettingsStore;
class SyncService;

// The user's commands on rules, memory, sessions and setup flags. Each one that changes something
// ends with stateChanged(); none throws or answers with a status, the stores log their own
// failures. Owns the wipe generation that deleting all memory raises. GUI-thread object.
class UserCommands final : public QObject {
    Q_OBJECT
public:
    // The export's observations block holds this many of the newest observations.
    static constexpr int kExportedObservationCount = 200;
    // Between the blocks of the memory export: the hyphens on a line of their own.
    static inline const QString kExportBlockSeparator = QStringLiteral("\n\n---\n\n");

    // What the commands change; each store and service must outlive this object.
    struct Sources {
        QString dataDirectory;
        const Clock& clock;
        SettingsStore& settings;
        RuleStore& rules;
        MemoryStore& memory;
        ReferenceMemoryStore& reference;
        ObservationStore& observations;
        PeriodSummaryStore& summaries;
        DailySessionStore& sessions;
        ChatHistoryStore& history;
        MeetingNotesStore& meetings;
        ActivityTracker& activity;
        SessionRolloverService& rollover;
        InterventionService& interventions;
        SyncService& cloudSync;
        ChatService& chat;
        std::shared_ptr<NativeMemoryRetrieval> retrieval;
        std::shared_ptr<PermissionProviding> permissions;
        // Hands the chat turns not extracted yet to the librarian.
        std::function<QCoro::Task<void>()> extractPendingTurns;
    };

    explicit UserCommands(Sources sources, QObject* parent = nullptr);

    // Replaces the stored rule with the same id in place (stamped as updated now), else appends it.
    QCoro::Task<void> saveRule(AccountabilityRule rule);
    // Removes every rule with the id; rules.json is written even when none matched.
    QCoro::Task<void> deleteRule(QUuid id);
    QCoro::Task<void> setRuleEnabled(bool enabled, QUuid id);
    QCoro::Task<void> deleteNote(QUuid id);
    // A blank text or an unknown id changes nothing.
    QCoro::Task<void> correctNote(QUuid id, QString newText);
    // Empties the memory stores, the chat and the meeting notes, deletes the day chat archives and
    // intent.json, drops the staged downloads of those files, opens today's session afresh and
    // empties the chat panel. Rules, settings, activity and the intervention log stay. Work that
    // read memory before the wipe and is still waiting on the model stores nothing when it returns.
    QCoro::Task<void> deleteAllMemory();
    // The memory block, the reference table of contents and the 200 newest observations, blocks
    // joined by the separator above; times in UTC.
    QCoro::Task<QString> exportMemoryText();
    // Empties the activity history and the open application session.
    QCoro::Task<void> deleteActivityHistory();
    // Hands the pending turns to the librarian, then closes the open day session (whatever the day
    // or the time idle) and reloads the chat panel.
    QCoro::Task<void> startNewSession();
    QCoro::Task<void> deleteObservation(QUuid id);
    QCoro::Task<void> deleteReferenceItem(QUuid id);
    QCoro::Task<void> confirmSection(QString path);
    // Removes a proposed section with its items; a built-in section stays.
    QCoro::Task<void> rejectSection(QString path);
    // Reads only: no refresh. None for an unknown path.
    QCoro::Task<std::optional<ReferenceSection>> readReferenceSection(QString path);
    // The summary with its dailies and observations; none for an unknown id or any other failure.
    QCoro::Task<std::optional<ExpandedPeriod>> expandPeriod(QUuid id);
    // Records the outcome on the log entry (when there is one) and always as an observation
    // "Proactive message <outcome>[: <response>]" linked to the active session.
    QCoro::Task<void> recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                std::optional<QString> userResponse);
    // Asks the desktop for screen recording; whatever the answer, remembers that it asked.
    QCoro::Task<void> requestScreenCapturePermission();
    // The setup assistant is done (finished or skipped).
    QCoro::Task<void> markOnboardingComplete();

    // Forgets the staged downloads of the memory files, so deleted memory does not come back at
    // the next launch; a step of deleting all memory.
    void clearPendingMemoryPulls();
    // The memory files whose staged downloads deleting all memory drops, in this order.
    static const QStringList& memoryFileNames();
    // Raised by deleteAllMemory before its first step; memory work compares it before storing.
    quint64 wipeGeneration() const { return m_wipeGeneration; }

Q_SIGNALS:
    // A command changed the stores: the published state is behind.
    void stateChanged();

private:
    // Deletes the day chat archives ("chat-*.json") and intent.json from the data folder, by name
    // and in it only: a link so named goes itself, a folder so named is logged and stays.
    void deleteMemoryFilesFromDisk();

    Sources m_sources;
    quint64 m_wipeGeneration = 0;
};

} // namespace wobblefen
