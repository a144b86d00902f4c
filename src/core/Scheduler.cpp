#include "core/Scheduler.h"

#include <QTimer>

#include <algorithm>

namespace wobblefen {

namespace {

class TimerCall final : public ScheduledCall {
public:
    TimerCall(qint64 delayMs, std::function<void()> action) : m_timer(new QTimer) {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(int(std::clamp<qint64>(delayMs, 0, Scheduler::kMaxDelayMs)));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(action));
        m_timer->start();
    }
    ~TimerCall() override {
        // The handle may be dropped from inside its own timeout (a call that re-arms itself), so the
        // timer is silenced now and deleted once its signal has returned.
        m_timer->disconnect();
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer;
};

} // namespace

std::unique_ptr<ScheduledCall> QtScheduler::callAfter(qint64 delayMs, std::function<void()> action) {
    return std::make_unique<TimerCall>(delayMs, std::move(action));
}

} // namespace wobblefen
