#pragma once

#include "core/Clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

namespace wobblefen {

class CheckInRecorder;
class InterventionService;
class ProactiveComposer;
class SettingsStore;

// The first thing the companion says on a new day, asked for at each opening of the chat panel:
// at most one briefing per local day, recorded in the intervention log, memory and the chat (the
// mascot shows nothing). GUI-thread object; every reference must outlive it.
class DailyBriefing final : public QObject {
    Q_OBJECT
public:
    DailyBriefing(SettingsStore& settings, InterventionService& interventions, CheckInRecorder& recorder,
                  ProactiveComposer& composer, const Clock& clock = Clock::system(),
                  QObject* parent = nullptr);

    // Composes and records today's briefing unless it is off, already started today, observation is
    // paused or the mode is do-not-disturb. The day is taken before the model is asked, with no wait
    // between the checks and that step, so openings at the same moment compose one briefing; a failed
    // compose, an empty answer too, gives the day back and logs one line. Never throws.
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now);

private:
    SettingsStore& m_settings;
    InterventionService& m_interventions;
    CheckInRecorder& m_recorder;
    ProactiveComposer& m_composer;
    const Clock& m_clock;
};

} // namespace wobblefen
