#pragma once

#include "core/Environment.h"
#include "records/AccountabilityRule.h"
#include "situation/SituationSnapshot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

namespace wobblefen {

class ActivityTracker;
class CanvasService;
class ChatHistoryStore;
class CheckInRecorder;
class Clock;
class DailyBriefing;
class DailySessionStore;
class DeadlineCheckIns;
class GoogleClassroomService;
class InterventionService;
class LLMProvider;
class MemoryStore;
class ObservationStore;
class PeriodSummaryStore;
class ProactiveComposer;
class ReferenceMemoryStore;
class RuleCheckIns;
class RuleStore;
class SettingsStore;
class SituationBuilder;
struct ChatMessage;
struct ProactiveSources;

// The companion speaking up: the rule and deadline check-ins and the daily briefing, the texts the
// main model writes for them, each recorded in the intervention log, memory and the chat; and the
// situation snapshot they and every chat turn read. Owns the composer, the recorder, the check-ins
// and the situation builder. GUI-thread object.
class CheckInOperations final : public QObject {
    Q_OBJECT
public:
    // What the check-ins read and write; each store and service must outlive this object.
    struct Sources {
        std::function<Environment()> environment;
        const Clock& clock;
        SettingsStore& settings;
        MemoryStore& memory;
        const ChatHistoryStore& history;
        InterventionService& interventions;
        ActivityTracker& activity;
        ReferenceMemoryStore& reference;
        ObservationStore& observations;
        DailySessionStore& sessions;
        PeriodSummaryStore& summaries;
        RuleStore& rules;
        CanvasService& canvas;
        GoogleClassroomService& classroom;
        // The main model lane, built afresh at every use.
        std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()> mainProvider;
        // Posts a check-in's message into the chat.
        std::function<void(const ChatMessage&)> postMessage;
        // Tells the app shell that a check-in fired, with its message.
        std::function<void(const QString&)> interventionFired;
    };

    explicit CheckInOperations(Sources sources, QObject* parent = nullptr);
    ~CheckInOperations() override;

    // The text of an accountability check-in for a rule that fired after `durationSeconds` in the
    // open application. Throws LLMError without a main model, or the model's error.
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double durationSeconds);
    // Records the day's briefing when one is due; each opening of the chat panel asks. Never throws.
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now);
    // At most one reminder of the soonest unreminded deadline of each school; for the integration
    // ticks. Never throws.
    QCoro::Task<void> checkDeadlineReminder(QDateTime now);
    QCoro::Task<void> checkClassroomDeadlineReminder(QDateTime now);
    // The poll's accountability check-ins, right after the activity sample.
    QCoro::Task<void> runRuleCheckIns(QDateTime now);
    // The situation of the moment, as the chat engine is given it.
    QCoro::Task<SituationSnapshot> buildSituation();

private:
    ProactiveSources proactiveSources();

    Sources m_sources;
    std::unique_ptr<ProactiveComposer> m_composer;
    std::unique_ptr<CheckInRecorder> m_checkInRecorder;
    std::unique_ptr<RuleCheckIns> m_ruleCheckIns;
    std::unique_ptr<DeadlineCheckIns> m_deadlineCheckIns;
    std::unique_ptr<DailyBriefing> m_briefing;
    std::unique_ptr<SituationBuilder> m_situationBuilder;
};

} // namespace wobblefen
