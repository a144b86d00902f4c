// The school and calendar integrations: the poll's Canvas, Classroom and calendar ticks with the
// deadline check-ins, the manual syncs of the settings pages, the pasted tokens and the calendar
// access requests. Each service syncs once at a time: a tick that finds its service busy leaves the
// sync to the one running, a manual sync waits its turn and then runs its own.
#include "coordinator/IntegrationOperations.h"

#include "account/AuthService.h"
#include "coordinator/CheckInOperations.h"
#include "core/Clock.h"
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

IntegrationOperations::IntegrationOperations(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

QString IntegrationOperations::noCanvasTokenText() {
    return QStringLiteral("no Canvas token \u2014 paste one above first");
}

QString IntegrationOperations::noClassroomAccessText() {
    return QStringLiteral(
        "no Classroom access \u2014 connect Google with Classroom scope or paste a dev access token");
}

// ---- the gates ---------------------------------------------------------------------------------

QCoro::Task<void> IntegrationOperations::takeGate(IntegrationSyncGate* gate) {
    // The notifier lives in the coordinator: once it is gone, no waiter is resumed.
    while (gate->running)
        co_await gate->released.wait();
    gate->running = true;
}

void IntegrationOperations::releaseGate(IntegrationSyncGate& gate) {
    gate.running = false;
    gate.released.notify();
}

// ---- publishing --------------------------------------------------------------------------------

void IntegrationOperations::publishCanvasStatus(const CanvasSyncState& state) {
    if (m_canvasStatus == state)
        return;
    m_canvasStatus = state;
    Q_EMIT schoolStateChanged();
}

void IntegrationOperations::publishClassroomStatus(const ClassroomSyncState& state) {
    if (m_classroomStatus == state)
        return;
    m_classroomStatus = state;
    Q_EMIT schoolStateChanged();
}

void IntegrationOperations::publishCalendarStatus(const CalendarSyncState& state) {
    if (m_calendarStatus == state)
        return;
    m_calendarStatus = state;
    Q_EMIT calendarStateChanged();
}

void IntegrationOperations::publishSchoolStates() {
    const bool canvas = m_canvasStatus != m_sources.canvas.state();
    const bool classroom = m_classroomStatus != m_sources.classroom.state();
    if (canvas)
        m_canvasStatus = m_sources.canvas.state();
    if (classroom)
        m_classroomStatus = m_sources.classroom.state();
    if (canvas || classroom)
        Q_EMIT schoolStateChanged();
}

void IntegrationOperations::publishCalendarState() {
    const CalendarService& calendar = m_sources.calendar;
    const PermissionState events = calendar.authorizationStatus(CalendarEntity::events);
    const PermissionState reminders = calendar.authorizationStatus(CalendarEntity::reminders);
    const bool changed = m_calendarStatus != calendar.state() || m_calendarPermission != events ||
                         m_remindersPermission != reminders;
    if (!changed)
        return;
    m_calendarStatus = calendar.state();
    m_calendarPermission = events;
    m_remindersPermission = reminders;
    Q_EMIT calendarStateChanged();
}

// ---- the poll's ticks --------------------------------------------------------------------------

QCoro::Task<void> IntegrationOperations::canvasTick(QDateTime now) {
    const QPointer<IntegrationOperations> self(this);
    // The two switches as they stand when the tick starts; the whole settings are not copied on
    // every poll for them.
    const VovSettings& settings = m_sources.settings.settings();
    const bool remindersEnabled = settings.canvasDeadlineRemindersEnabled;
    if (settings.canvasSyncEnabled && !m_canvasGate.running &&
        due(m_sources.canvas.state().lastSyncAt, now, settings.canvasSyncIntervalMinutes)) {
        co_await scheduledCanvasSync();
        if (!self)
            co_return;
    }
    // Also with sync off, without a token, not due or failed: the deadlines already stored count.
    if (remindersEnabled) {
        co_await m_sources.checkIns.checkDeadlineReminder(now);
        if (!self)
            co_return;
    }
    // After the check-in, so the published state holds the key it marked reminded.
    publishCanvasStatus(m_sources.canvas.state());
}

QCoro::Task<void> IntegrationOperations::scheduledCanvasSync() {
    const QPointer<IntegrationOperations> self(this);
    m_canvasGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_canvasGate);
    });
    const Environment env = m_sources.environment();
    const std::optional<QString> token = co_await m_sources.settings.canvasAPIToken(env);
    // No token is no failure: nothing to sync, nothing to say.
    if (!self || !present(token))
        co_return;
    const auto base = m_sources.settings.resolvedCanvasBaseURL(env);
    try {
        co_await m_sources.canvas.sync(base, *token, m_sources.reference.get());
    } catch (...) {
        rurezLog(QStringLiteral("canvas sync failed"), describeException(std::current_exception()));
    }
}

QCoro::Task<void> IntegrationOperations::classroomTick(QDateTime now) {
    const QPointer<IntegrationOperations> self(this);
    const VovSettings& settings = m_sources.settings.settings();
    const bool remindersEnabled = settings.classroomDeadlineRemindersEnabled;
    if (settings.classroomSyncEnabled && !m_classroomGate.running &&
        due(m_sources.classroom.state().lastSyncAt, now, settings.classroomSyncIntervalMinutes)) {
        co_await scheduledClassroomSync();
        if (!self)
            co_return;
    }
    if (remindersEnabled) {
        co_await m_sources.checkIns.checkClassroomDeadlineReminder(now);
        if (!self)
            co_return;
    }
    publishClassroomStatus(m_sources.classroom.state());
}

QCoro::Task<void> IntegrationOperations::scheduledClassroomSync() {
    const QPointer<IntegrationOperations> self(this);
    m_classroomGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_classroomGate);
    });
    const Environment env = m_sources.environment();
    const std::optional<QString> accessToken = co_await m_sources.settings.classroomAccessToken(env);
    if (!self)
        co_return;
    const std::optional<QString> sessionToken = co_await m_sources.auth.sessionToken();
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

QCoro::Task<IntegrationOperations::ClassroomSyncOutcome>
IntegrationOperations::runClassroomSync(std::optional<QString> accessToken,
                                        std::optional<QString> sessionToken) {
    const QPointer<IntegrationOperations> self(this);
    ClassroomSyncOutcome outcome;
    if (present(sessionToken)) {
        outcome.backendBaseUrl = MarketConfig::load(m_sources.environment()).backendBaseUrl;
        const QTimeZone zone = m_sources.clock.timeZone();
        try {
            outcome.state = co_await m_sources.classroom.syncViaBackend(*sessionToken, outcome.backendBaseUrl,
                                                                        m_sources.reference.get(), zone);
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
    const QTimeZone zone = m_sources.clock.timeZone();
    try {
        outcome.state = co_await m_sources.classroom.sync(*accessToken, m_sources.reference.get(), zone);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<void> IntegrationOperations::calendarTick(QDateTime now) {
    const QPointer<IntegrationOperations> self(this);
    const VovSettings& settings = m_sources.settings.settings();
    const bool calendarOn = settings.calendarSyncEnabled;
    const bool remindersOn = settings.remindersSyncEnabled;
    // Both kinds off, not due, or already syncing: the published state is left as it is.
    if (!calendarOn && !remindersOn)
        co_return;
    if (m_calendarGate.running ||
        !due(m_sources.calendar.state().lastSyncAt, now, settings.calendarSyncIntervalMinutes))
        co_return;
    m_calendarGate.running = true;
    const auto release = qScopeGuard([self] {
        if (self)
            self->releaseGate(self->m_calendarGate);
    });
    // The service tells its own failures through its state.
    co_await m_sources.calendar.sync(now, calendarOn, remindersOn, m_sources.reference);
    if (!self)
        co_return;
    publishCalendarStatus(m_sources.calendar.state());
}

// ---- the settings pages' operations ------------------------------------------------------------

QCoro::Task<QString> IntegrationOperations::syncCanvasNow() {
    const QPointer<IntegrationOperations> self(this);
    const Environment env = m_sources.environment();
    const std::optional<QString> token = co_await m_sources.settings.canvasAPIToken(env);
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
    const auto base = m_sources.settings.resolvedCanvasBaseURL(env);
    QString text;
    std::optional<CanvasSyncState> synced;
    try {
        synced = co_await m_sources.canvas.sync(base, *token, m_sources.reference.get());
        text = syncedText(synced->courseCount, QStringLiteral("courses"), synced->deadlineCount);
    } catch (...) {
        text = describeException(std::current_exception());
    }
    if (!self)
        co_return text;
    // After a failure the service's state carries it.
    publishCanvasStatus(synced ? *synced : m_sources.canvas.state());
    Q_EMIT stateChanged();
    co_return text;
}

QCoro::Task<QString> IntegrationOperations::syncClassroomNow() {
    const QPointer<IntegrationOperations> self(this);
    const std::optional<QString> accessToken =
        co_await m_sources.settings.classroomAccessToken(m_sources.environment());
    if (!self)
        co_return QString();
    const std::optional<QString> sessionToken = co_await m_sources.auth.sessionToken();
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
    publishClassroomStatus(outcome.state ? *outcome.state : m_sources.classroom.state());
    Q_EMIT stateChanged();
    co_return text;
}

QCoro::Task<void> IntegrationOperations::saveCanvasAPIToken(QString token) {
    const QPointer<IntegrationOperations> self(this);
    const std::optional<QString> stored = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    co_await m_sources.settings.setCanvasAPIToken(stored);
    if (self)
        Q_EMIT stateChanged();
}

QCoro::Task<void> IntegrationOperations::saveClassroomAccessToken(QString token) {
    const QPointer<IntegrationOperations> self(this);
    const std::optional<QString> stored = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    co_await m_sources.settings.setClassroomAccessToken(stored);
    if (self)
        Q_EMIT stateChanged();
}

QCoro::Task<void> IntegrationOperations::requestCalendarAccess() {
    return requestCalendarEntityAccess(CalendarEntity::events);
}

QCoro::Task<void> IntegrationOperations::requestRemindersAccess() {
    return requestCalendarEntityAccess(CalendarEntity::reminders);
}

QCoro::Task<void> IntegrationOperations::requestCalendarEntityAccess(CalendarEntity entity) {
    const QPointer<IntegrationOperations> self(this);
    // A refusal or a store that cannot be reached shows in the permission published below.
    try {
        co_await m_sources.calendar.requestAccess(entity);
    } catch (...) {
    }
    if (self)
        Q_EMIT stateChanged();
}

} // namespace wobblefen
