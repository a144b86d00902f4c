#include "situation/RuleCheckIns.h"

#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/CheckInRecorder.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

RuleCheckIns::RuleCheckIns(const RuleStore& rules, InterventionService& interventions,
                           const ActivityTracker& activity, const SettingsStore& settings,
                           CheckInRecorder& recorder, const Clock& clock, QObject* parent)
    : QObject(parent), m_rules(rules), m_interventions(interventions), m_activity(activity),
      m_settings(settings), m_recorder(recorder), m_clock(clock) {}

RuleEvaluationContext RuleCheckIns::context(const QDateTime& now) const {
    RuleEvaluationContext context;
    context.now = now;
    context.currentMode = m_settings.settings().mode;
    context.observationPaused = m_settings.isPaused(now);
    context.currentSession = m_activity.currentSession();
    context.categoryDurations = m_activity.categoryDurations(now, m_clock.timeZone());
    return context;
}

QCoro::Task<std::optional<InterventionRecord>> RuleCheckIns::run(QDateTime now) {
    QPointer<RuleCheckIns> self(this);
    std::optional<InterventionRecord> record;
    try {
        record = co_await m_interventions.tick(m_rules.rules(), context(now));
    } catch (...) {
        // Logged by the log's tick; the rule stays unfired and is asked again at a later poll.
        co_return std::nullopt;
    }
    if (!self || !record)
        co_return std::nullopt;
    const CheckInRecorder::Observation observation{
        QString::fromLatin1(kSummaryPrefix) + record->message, {}, {u"intervention"_s, u"rule"_s}};
    m_recorder.record(*record, observation, now, CheckInRecorder::Notify::yes);
    co_return record;
}

} // namespace wobblefen
