// The companion speaking up: the intervention log, the texts the main model writes for it, the rule
// and deadline check-ins and the daily briefing, each recorded in the log, memory and the chat; and
// the situation snapshot every chat turn is given.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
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

using Weak = QPointer<VovCoordinator>;

QCoro::Task<std::shared_ptr<LLMProvider>> mainProviderOf(Weak self) {
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    co_return co_await self->makeMainProvider();
}

QCoro::Task<std::optional<QString>> canvasTokenOf(Weak self) {
    if (!self)
        co_return std::nullopt;
    co_return co_await self->settings().canvasAPIToken(self->environment());
}

template <typename Service> DeadlineCheckIns::RemindedKeys remindedKeysOf(Service& service) {
    return {[&service] { return service.state().remindedKeys; },
            [&service](const QString& key) { service.markReminded(key); },
            [&service](const QString& key) { service.unmarkReminded(key); }};
}

} // namespace

// Every source is read afresh at each use, so a text is written from the state of that moment.
ProactiveSources VovCoordinator::proactiveSources() {
    const Weak self(this);
    ProactiveSources sources;
    sources.mainProvider = [self] { return mainProviderOf(self); };
    sources.mainModel = [this] { return m_settings->resolvedMainModel(environment()); };
    sources.settings = [this] { return m_settings->settings(); };
    sources.residentMemory = [this](int maxTokens) { return m_memory->residentMemory(maxTokens); };
    sources.chatMessages = [this] { return m_history->messages(); };
    sources.interventionRecords = [this] { return m_interventions->records(); };
    sources.currentSession = [this] { return m_activity->currentSession(); };
    sources.referenceItems = [this](const QString& path) { return m_reference->items(path); };
    // The computer's zone may change while the app runs: the briefing's day follows it.
    sources.zone = [this] { return m_clock->timeZone(); };
    return sources;
}

void VovCoordinator::buildCheckIns() {
    m_composer = std::make_unique<ProactiveComposer>(proactiveSources());
    // The chat service is the history's one writer; it is gone first when the coordinator goes.
    m_checkInRecorder = std::make_unique<CheckInRecorder>(
        *m_observations, *m_sessions,
        [this](const ChatMessage& message) {
            if (m_chat)
                m_chat->postMessage(message);
        },
        *m_clock);
    // Read at each check-in: the app shell sets the hook after construction.
    m_checkInRecorder->setOnInterventionFired([this](const QString& text) {
        if (onInterventionFired)
            onInterventionFired(text);
    });
    m_ruleCheckIns = std::make_unique<RuleCheckIns>(*m_rules, *m_interventions, *m_activity, *m_settings,
                                                    *m_checkInRecorder, *m_clock);
    m_deadlineCheckIns = std::make_unique<DeadlineCheckIns>(
        *m_settings, *m_reference, remindedKeysOf(*m_canvas), remindedKeysOf(*m_classroom), *m_interventions,
        *m_checkInRecorder, *m_composer, *m_clock);
    m_briefing = std::make_unique<DailyBriefing>(*m_settings, *m_interventions, *m_checkInRecorder,
                                                 *m_composer, *m_clock);
    const Weak self(this);
    m_situationBuilder = std::make_unique<SituationBuilder>(SituationBuilder::Sources{
        .settings = *m_settings,
        .currentSession = [this] { return m_activity->currentSession(); },
        .interventions = *m_interventions,
        .reference = *m_reference,
        .sessions = *m_sessions,
        .summaries = *m_summaries,
        .canvasToken = [self] { return canvasTokenOf(self); },
        .clock = *m_clock,
    });
}

QCoro::Task<SituationSnapshot> VovCoordinator::buildSituation() {
    return m_situationBuilder->build();
}

QCoro::Task<QString> VovCoordinator::composeIntervention(AccountabilityRule rule, double durationSeconds) {
    return m_composer->composeIntervention(std::move(rule), durationSeconds);
}

QCoro::Task<void> VovCoordinator::deliverDailyBriefingIfDue(QDateTime now) {
    return m_briefing->deliverDailyBriefingIfDue(std::move(now));
}

QCoro::Task<void> VovCoordinator::checkDeadlineReminder(QDateTime now) {
    return m_deadlineCheckIns->checkDeadlineReminder(std::move(now));
}

QCoro::Task<void> VovCoordinator::checkClassroomDeadlineReminder(QDateTime now) {
    return m_deadlineCheckIns->checkClassroomDeadlineReminder(std::move(now));
}

QCoro::Task<void> VovCoordinator::runRuleCheckIns(QDateTime now) {
    // A rule list that is empty or all off cannot fire: the idle poll skips the tick entirely.
    const QList<AccountabilityRule>& rules = m_rules->rules();
    if (std::none_of(rules.begin(), rules.end(), [](const AccountabilityRule& rule) { return rule.enabled; }))
        co_return;
    co_await m_ruleCheckIns->run(std::move(now));
}

} // namespace wobblefen
