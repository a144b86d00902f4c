#include "situation/DailyBriefing.h"

#include "core/Error.h"
#include "core/Log.h"
#include "core/SessionBoundary.h"
#include "records/SettingsStore.h"
#include "situation/CheckInRecorder.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

DailyBriefing::DailyBriefing(SettingsStore& settings, InterventionService& interventions,
                             CheckInRecorder& recorder, ProactiveComposer& composer, const Clock& clock,
                             QObject* parent)
    : QObject(parent), m_settings(settings), m_interventions(interventions), m_recorder(recorder),
      m_composer(composer), m_clock(clock) {}

QCoro::Task<void> DailyBriefing::deliverDailyBriefingIfDue(QDateTime now) {
    const VovSettings& settings = m_settings.settings();
    if (!settings.dailyBriefingEnabled)
        co_return;
    const QString dayKey = SessionBoundary::dayKey(now, m_clock.timeZone());
    if (settings.lastDailyBriefingDayKey == dayKey)
        co_return;
    if (m_settings.isPaused(now) || settings.mode == CoachMode::doNotDisturb)
        co_return;
    m_settings.update([&dayKey](VovSettings& s) { s.lastDailyBriefingDayKey = dayKey; });

    QPointer<DailyBriefing> self(this);
    QString text;
    std::optional<QString> failure;
    try {
        text = co_await m_composer.composeDailyBriefing(now);
        // Nothing to say is no briefing: the day stays open for one that says something.
        if (text.isEmpty())
            failure = u"the model's answer was empty"_s;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (failure) {
        if (self)
            self->m_settings.update([](VovSettings& s) { s.lastDailyBriefingDayKey.reset(); });
        rurezLog(u"daily briefing compose failed"_s, *failure);
        co_return;
    }
    if (!self)
        co_return;

    const InterventionRecord record = m_interventions.recordFired(u"daily_briefing"_s, now, text);
    const CheckInRecorder::Observation observation{u"Daily briefing: "_s + text,
                                                   {u"Daily briefing delivered for "_s + dayKey},
                                                   {u"intervention"_s, u"briefing"_s}};
    m_recorder.record(record, observation, now, CheckInRecorder::Notify::no);
}

} // namespace wobblefen
