// The school and calendar integrations: the poll's Canvas, Classroom and calendar ticks with the
// deadline check-ins, the manual syncs of the settings pages, the pasted tokens and the calendar
// access requests. Each service syncs once at a time: a tick that finds its service busy leaves the
// sync to the one running, a manual sync waits its turn and then runs its own.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "core/Error.h"
#include "core/Log.h"
#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasService.h"
#include "integrations/GoogleClassroomService.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>

#include <algorithm>
#include <climits>

namespace wobblefen {

namespace {

// The settings keep 64-bit minutes; the due rule takes an int, and anything below one minute is
// one minute there.
bool due(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, qint64 intervalMinutes) {
    return CalendarSyncLogic::syncDue(lastSyncAt, now, int(std::clamp<qint64>(intervalMinutes, 0, INT_MAX)));
}

bool present(const std::optional<QString>& token) {
    return token && !token->isEmpty();
}

QString syncedText(qint64 courses, const QString& kind, qint64 deadlines) {
    return QStringLiteral("synced %1 %2, %3 deadlines").arg(courses).arg(kind).arg(deadlines);
}

// The log keeps no deployment address: a backend URL the proxy road refused ends its error.
QString withoutBackendURL(QString description, const QString& backendBaseUrl) {
    const QString named = QStringLiteral(": ") + backendBaseUrl;
    if (!backendBaseUrl.isEmpty() && description.endsWith(named))
        description.chop(named.size());
    return description;
}

} // namespace

QString VovCoordinator::noCanvasTokenText() {
    return QStringLiteral("no Canvas token \u2014 paste one above first");
}

QString VovCoordinator::noClassroomAccessText() {
    return QStringLiteral(
        "no Classroom access \u2014 connect Google with Classroom scope or paste a dev access token");
}

// ---- the gates ---------------------------------------------------------------------------------

QCoro::Task<void> VovCoordinator::takeGate(IntegrationSyncGate* gate) {
    // The notifier lives in the coordinator: once it is gone, no waiter is resumed.
    while (gate->running)
        co_await gate->released.wait();
    gate->running = true;
}

void VovCoordinator::releaseGate(IntegrationSyncGate& gate) {
    gate.running = false;
    gate.released.notify();
}

// ---- publishing --------------------------------------------------------------------------------

void VovCoordinator::publishCanvasStatus(const CanvasSyncState& state) {
    if (m_canvasStatus == state)
        return;
    m_canvasStatus = state;
    Q_EMIT schoolStateChanged();
}

void VovCoordinator::publishClassroomStatus(const ClassroomSyncState& state) {
    if (m_classroomStatus == state)
        return;
    m_classroomStatus = state;
    Q_EMIT schoolStateChanged();
}

void VovCoordinator::publishCalendarStatus(const CalendarSyncState& state) {
    if (m_calendarStatus == state)
        return;
    m_calendarStatus = state;
    Q_EMIT calendarStateChanged();
}

// ---- the poll's ticks --------------------------------------------------------------------------

QCoro::Task<void> VovCoordinator::canvasTick(QDateTime now) {
    const QPointer<VovCoordinator> self(this);
    // The two switches as they stand when the tick starts; the whole settings are not copied on
    // every poll for them.
    const VovSettings& settings = m_settings->settings();
    const bool remindersEnabled = settings.canvasDeadlineRemindersEnabled;
    if (settings.canvasSyncEnabled && !m_canvasGate.running &&
        due(m_canvas->state().lastSyncAt, now, settings.canvasSyncIntervalMinutes)) {
        co_await scheduledCanvasSync();
        if (!self)
            co_return;
    }
    // Also with sync off, without a token, not due or failed: the deadlines already stored count.
    if (remindersEnabled) {
        co_await checkDeadlineReminder(now);
        if (!self)
            co_return;
    }
    // After the check-in, so the published state holds the key it marked reminded.
    publishCanvasStatus(m_canvas->state());
}

QCoro::Task<void> VovCoordinator::scheduledCanvasSync() {
    const QPointer<VovCoordinator> self(this);
    m_canvasGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_canvasGate);
    });
    const Environment env = environment();
    const std::optional<QString> token = co_await m_settings->canvasAPIToken(env);
    // No token is no failure: nothing to sync, nothing to say.
    if (!self || !present(token))
        co_return;
    const auto base = m_settings->resolvedCanvasBaseURL(env);
    try {
        co_await m_canvas->sync(base, *token, m_reference.get());
    } catch (...) {
        rurezLog(QStringLiteral("canvas sync failed"), describeException(std::current_exception()));
    }
}

QCoro::Task<void> VovCoordinator::classroomTick(QDateTime now) {
    const QPointer<VovCoordinator> self(this);
    const VovSettings& settings = m_settings->settings();
    const bool remindersEnabled = settings.classroomDeadlineRemindersEnabled;
    if (settings.classroomSyncEnabled && !m_classroomGate.running &&
        due(m_classroom->state().lastSyncAt, now, settings.classroomSyncIntervalMinutes)) {
        co_await scheduledClassroomSync();
        if (!self)
            co_return;
    }
    if (remindersEnabled) {
        co_await checkClassroomDeadlineReminder(now);
        if (!self)
            co_return;
    }
    publishClassroomStatus(m_classroom->state());
}

QCoro::Task<void> VovCoordinator::scheduledClassroomSync() {
    const QPointer<VovCoordinator> self(this);
    m_classroomGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_classroomGate);
    });
    const Environment env = environment();
    const std::optional<QString> accessToken = co_await m_settings->classroomAccessToken(env);
    if (!self)
        co_return;
    const std::optional<QString> sessionToken = co_await m_auth->sessionToken();
    if (!self)
        co_return;
    const ClassroomSyncOutcome outcome = co_await runClassroomSync(accessToken, sessionToken);
    if (!self || !outcome.error)
        co_return;
    // A backend URL that is not one fails before anything is stamped: this line then comes back at
    // every poll until the deployment is mended.
    rurezLog(QStringLiteral("classroom sync failed"),
             withoutBackendURL(describeException(outcome.error), outcome.backendBaseUrl));
}

QCoro::Task<VovCoordinator::ClassroomSyncOutcome>
VovCoordinator::runClassroomSync(std::optional<QString> accessToken, std::optional<QString> sessionToken) {
    const QPointer<VovCoordinator> self(this);
    ClassroomSyncOutcome outcome;
    if (present(sessionToken)) {
        outcome.backendBaseUrl = MarketConfig::load(environment()).backendBaseUrl;
        const QTimeZone zone = m_clock->timeZone();
        try {
            outcome.state = co_await m_classroom->syncViaBackend(*sessionToken, outcome.backendBaseUrl,
                                                                 m_reference.get(), zone);
            outcome.viaBackend = true;
            co_return outcome;
        } catch (...) {
            // Kept only when there is no pasted token to fall back on.
            outcome.error = std::current_exception();
        }
        if (!self || !present(accessToken))
            co_return outcome;
    }
    if (!present(accessToken))
        co_return outcome;
    outcome.error = nullptr;
    const QTimeZone zone = m_clock->timeZone();
    try {
        outcome.state = co_await m_classroom->sync(*accessToken, m_reference.get(), zone);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<void> VovCoordinator::calendarTick(QDateTime now) {
    const QPointer<VovCoordinator> self(this);
    const VovSettings& settings = m_settings->settings();
    const bool calendarOn = settings.calendarSyncEnabled;
    const bool remindersOn = settings.remindersSyncEnabled;
    // Both kinds off, not due, or already syncing: the published state is left as it is.
    if (!calendarOn && !remindersOn)
        co_return;
    if (m_calendarGate.running ||
        !due(m_calendar->state().lastSyncAt, now, settings.calendarSyncIntervalMinutes))
        co_return;
    m_calendarGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_calendarGate);
    });
    // The service tells its own failures through its state.
    co_await m_calendar->sync(now, calendarOn, remindersOn, m_reference);
    if (!self)
        co_return;
    publishCalendarStatus(m_calendar->state());
}

// ---- the settings pages' operations ------------------------------------------------------------

QCoro::Task<QString> VovCoordinator::syncCanvasNow() {
    const QPointer<VovCoordinator> self(this);
    const Environment env = environment();
    const std::optional<QString> token = co_await m_settings->canvasAPIToken(env);
    if (!self)
        co_return QString();
    if (!present(token))
        co_return noCanvasTokenText();

    co_await takeGate(&m_canvasGate);
    if (!self)
        co_return QString();
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_canvasGate);
    });
    // Arguments of an awaited call are plain locals: g++ 12 destroys some temporaries inside a
    // co_await twice when it throws.
    const auto base = m_settings->resolvedCanvasBaseURL(env);
    QString text;
    std::optional<CanvasSyncState> synced;
    try {
        synced = co_await m_canvas->sync(base, *token, m_reference.get());
        text = syncedText(synced->courseCount, QStringLiteral("courses"), synced->deadlineCount);
    } catch (...) {
        text = describeException(std::current_exception());
    }
    if (!self)
        co_return text;
    // After a failure the service's state carries it.
    publishCanvasStatus(synced ? *synced : m_canvas->state());
    refresh(m_clock->now());
    co_return text;
}

QCoro::Task<QString> VovCoordinator::syncClassroomNow() {
    const QPointer<VovCoordinator> self(this);
    const std::optional<QString> accessToken = co_await m_settings->classroomAccessToken(environment());
    if (!self)
        co_return QString();
    const std::optional<QString> sessionToken = co_await m_auth->sessionToken();
    if (!self)
        co_return QString();
    if (!present(accessToken) && !present(sessionToken))
        co_return noClassroomAccessText();

    co_await takeGate(&m_classroomGate);
    if (!self)
        co_return QString();
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_classroomGate);
    });
    const ClassroomSyncOutcome outcome = co_await runClassroomSync(accessToken, sessionToken);
    if (!self)
        co_return QString();

    QString text;
    if (outcome.state) {
        text = syncedText(outcome.state->courseCount, QStringLiteral("Classroom courses"),
                          outcome.state->deadlineCount);
        if (outcome.viaBackend)
            text += QStringLiteral(" (via Google)");
    } else {
        text = describeException(outcome.error);
    }
    publishClassroomStatus(outcome.state ? *outcome.state : m_classroom->state());
    refresh(m_clock->now());
    co_return text;
}

QCoro::Task<void> VovCoordinator::saveCanvasAPIToken(QString token) {
    const QPointer<VovCoordinator> self(this);
    const std::optional<QString> stored = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    co_await m_settings->setCanvasAPIToken(stored);
    if (self)
        refresh(m_clock->now());
}

QCoro::Task<void> VovCoordinator::saveClassroomAccessToken(QString token) {
    const QPointer<VovCoordinator> self(this);
    const std::optional<QString> stored = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    co_await m_settings->setClassroomAccessToken(stored);
    if (self)
        refresh(m_clock->now());
}

QCoro::Task<void> VovCoordinator::requestCalendarAccess() {
    return requestCalendarEntityAccess(CalendarEntity::events);
}

QCoro::Task<void> VovCoordinator::requestRemindersAccess() {
    return requestCalendarEntityAccess(CalendarEntity::reminders);
}

QCoro::Task<void> VovCoordinator::requestCalendarEntityAccess(CalendarEntity entity) {
    const QPointer<VovCoordinator> self(this);
    // A refusal or a store that cannot be reached shows in the permission published below.
    try {
        co_await m_calendar->requestAccess(entity);
    } catch (...) {
    }
    if (self)
        refresh(m_clock->now());
}

} // namespace wobblefen
