// The companion speaking up: the intervention log, the texts the main model writes for it, the rule
// and deadline check-ins and the daily briefing, each recorded in the log, memory and the chat; and
// the situation snapshot every chat turn is given.
#include "coordinator/CheckInOperations.h"

#include "chat/ChatHistoryStore.h"
#include "integrations/CanvasService.h"
#include "integrations/GoogleClassroomService.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/CheckInRecorder.h"
#include "situation/DailyBriefing.h"
#include "situation/DeadlineCheckIns.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"
#include "situation/RuleCheckIns.h"
#include "situation/RuleStore.h"
#include "situation/SituationBuilder.h"

#include <QPointer>

#include <algorithm>

namespace wobblefen {

namespace {

QCoro::Task<std::optional<QString>> canvasTokenOf(QPointer<CheckInOperations> self, SettingsStore* settings,
                                                  std::function<Environment()> environment) {
    if (!self)
        co_return std::nullopt;
    co_return co_await settings->canvasAPIToken(environment());
}

template <typename Service> DeadlineCheckIns::RemindedKeys remindedKeysOf(Service& service) {
    return {[&service] { return service.state().remindedKeys; },
            [&service](const QString& key) { service.markReminded(key); },
            [&service](const QString& key) { service.unmarkReminded(key); }};
}

} // namespace

CheckInOperations::CheckInOperations(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {
    Sources& s = m_sources;
    m_composer = std::make_unique<ProactiveComposer>(proactiveSources());
    m_checkInRecorder = std::make_unique<CheckInRecorder>(s.observations, s.sessions, s.postMessage, s.clock);
    // Read at each check-in: the app shell sets its hook after construction.
    m_checkInRecorder->setOnInterventionFired(s.interventionFired);
    m_ruleCheckIns = std::make_unique<RuleCheckIns>(s.rules, s.interventions, s.activity, s.settings,
                                                    *m_checkInRecorder, s.clock);
    m_deadlineCheckIns = std::make_unique<DeadlineCheckIns>(s.settings, s.reference, remindedKeysOf(s.canvas),
                                                            remindedKeysOf(s.classroom), s.interventions,
                                                            *m_checkInRecorder, *m_composer, s.clock);
    m_briefing = std::make_unique<DailyBriefing>(s.settings, s.interventions, *m_checkInRecorder, *m_composer,
                                                 s.clock);
    const QPointer<CheckInOperations> self(this);
    m_situationBuilder = std::make_unique<SituationBuilder>(SituationBuilder::Sources{
        .settings = s.settings,
        .currentSession = [&activity = s.activity] { return activity.currentSession(); },
        .interventions = s.interventions,
        .reference = s.reference,
        .sessions = s.sessions,
        .summaries = s.summaries,
        .canvasToken = [self, settings = &s.settings,
                        environment = s.environment] { return canvasTokenOf(self, settings, environment); },
        .clock = s.clock,
    });
}

CheckInOperations::~CheckInOperations() = default;

// Every source is read afresh at each use, so a text is written from the state of that moment.
ProactiveSources CheckInOperations::proactiveSources() {
    const Sources& s = m_sources;
    ProactiveSources sources;
    sources.mainProvider = s.mainProvider;
    sources.mainModel = [&settings = s.settings, environment = s.environment] {
        return settings.resolvedMainModel(environment());
    };
    sources.settings = [&settings = s.settings] { return settings.settings(); };
    sources.residentMemory = [&memory = s.memory](int maxTokens) { return memory.residentMemory(maxTokens); };
    sources.chatMessages = [&history = s.history] { return history.messages(); };
    sources.interventionRecords = [&interventions = s.interventions] { return interventions.records(); };
    sources.currentSession = [&activity = s.activity] { return activity.currentSession(); };
    sources.referenceItems = [&reference = s.reference](const QString& path) {
        return reference.items(path);
    };
    // The computer's zone may change while the app runs: the briefing's day follows it.
    sources.zone = [&clock = s.clock] { return clock.timeZone(); };
    return sources;
}

QCoro::Task<SituationSnapshot> CheckInOperations::buildSituation() {
    return m_situationBuilder->build();
}

QCoro::Task<QString> CheckInOperations::composeIntervention(AccountabilityRule rule, double durationSeconds) {
    return m_composer->composeIntervention(std::move(rule), durationSeconds);
}

QCoro::Task<void> CheckInOperations::deliverDailyBriefingIfDue(QDateTime now) {
    return m_briefing->deliverDailyBriefingIfDue(std::move(now));
}

QCoro::Task<void> CheckInOperations::checkDeadlineReminder(QDateTime now) {
    return m_deadlineCheckIns->checkDeadlineReminder(std::move(now));
}

QCoro::Task<void> CheckInOperations::checkClassroomDeadlineReminder(QDateTime now) {
    return m_deadlineCheckIns->checkClassroomDeadlineReminder(std::move(now));
}

QCoro::Task<void> CheckInOperations::runRuleCheckIns(QDateTime now) {
    // A rule list that is empty or all off cannot fire: the idle poll skips the tick entirely.
    const QList<AccountabilityRule>& rules = m_sources.rules.rules();
    if (std::none_of(rules.begin(), rules.end(), [](const AccountabilityRule& rule) { return rule.enabled; }))
        co_return;
    co_await m_ruleCheckIns->run(std::move(now));
}

} // namespace wobblefen
