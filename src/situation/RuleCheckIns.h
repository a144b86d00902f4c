#pragma once

#include "core/Clock.h"
#include "records/InterventionRecord.h"
#include "situation/RuleEvaluationContext.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <optional>

namespace wobblefen {

class ActivityTracker;
class CheckInRecorder;
class InterventionService;
class RuleStore;
class SettingsStore;

// The accountability check-ins of one poll, run right after the activity poll: the intervention
// log's rule tick over the stored rules, the settings' mode and pause, the open activity session
// and today's time per category; a check-in that fires is recorded in memory and the chat and
// handed to the intervention-fired callback. GUI-thread object.
class RuleCheckIns final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object; `clock` gives the day of the category totals.
    RuleCheckIns(const RuleStore& rules, InterventionService& interventions, const ActivityTracker& activity,
                 const SettingsStore& settings, CheckInRecorder& recorder,
                 const Clock& clock = Clock::system(), QObject* parent = nullptr);

    // The context the rules are evaluated against at `now` (without the log's firing history).
    RuleEvaluationContext context(const QDateTime& now) const;

    // Runs the tick at `now`; the record of a check-in that fired and was recorded, else nothing.
    // Never throws: a failed compose is logged by the log and tried again at a later poll.
    QCoro::Task<std::optional<InterventionRecord>> run(QDateTime now);

    static constexpr const char* kSummaryPrefix = "Accountability check-in: ";

private:
    const RuleStore& m_rules;
    InterventionService& m_interventions;
    const ActivityTracker& m_activity;
    const SettingsStore& m_settings;
    CheckInRecorder& m_recorder;
    const Clock& m_clock;
};

} // namespace wobblefen
