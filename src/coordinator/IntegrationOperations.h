#pragma once

#include "core/Async.h"
#include "core/Environment.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/SchoolSyncState.h"
#include "platform/CalendarEntity.h"
#include "platform/PermissionState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class AuthService;
class CalendarService;
class CanvasService;
class CheckInOperations;
class Clock;
class GoogleClassroomService;
class ReferenceMemoryStore;
class SettingsStore;

// The school and calendar integrations on schedule and on demand: the poll's Canvas, Classroom and
// calendar ticks with their deadline check-ins, the settings pages' manual syncs, token saves and
// access requests. Owns the published sync statuses and calendar permissions and the one-sync-at-a-
// time gates. Every token, base URL and the environment are read afresh at the step that uses them:
// the keyring answers over D-Bus and the poll runs all day. GUI-thread object.
class IntegrationOperations final : public QObject {
    Q_OBJECT
public:
    // The calendar and reminders permissions published until the calendar store has been asked.
    static constexpr PermissionState kInitialPermission = PermissionState::notRequested;

    // What the integrations work with; each must outlive this object.
    struct Sources {
        std::function<Environment()> environment;
        const Clock& clock;
        SettingsStore& settings;
        AuthService& auth;
        CanvasService& canvas;
        GoogleClassroomService& classroom;
        CalendarService& calendar;
        std::shared_ptr<ReferenceMemoryStore> reference;
        // The school ticks' deadline check-ins.
        CheckInOperations& checkIns;
    };

    explicit IntegrationOperations(Sources sources, QObject* parent = nullptr);

    // ---- the poll's steps, after the expiry pruning and in this order. Each works on one copy of
    // the settings and never throws; a failed sync is logged. The school ticks run their deadline
    // check-in on every poll whatever the sync did, then publish the service's state. ----
    QCoro::Task<void> canvasTick(QDateTime now);
    QCoro::Task<void> classroomTick(QDateTime now);
    QCoro::Task<void> calendarTick(QDateTime now);

    // ---- the settings pages' operations; each ends with stateChanged() ----
    // One Canvas sync now, whatever the settings say: "synced <n> courses, <m> deadlines" or the
    // failure's description; "no Canvas token — paste one above first" at once without a token. A
    // sync of Canvas already running is waited for, so the text tells of this one. Nothing is logged.
    QCoro::Task<QString> syncCanvasNow();
    // Stores the token exactly as typed; an empty text removes it.
    QCoro::Task<void> saveCanvasAPIToken(QString token);
    // One Classroom sync now: through the backend's proxy while signed in, with the pasted token
    // when the proxy fails or there is no session; the texts as for Canvas, with " (via Google)"
    // after a proxy sync, and the no-access text at once without either token.
    QCoro::Task<QString> syncClassroomNow();
    QCoro::Task<void> saveClassroomAccessToken(QString token);
    // The user's consent to the calendar store for events or reminders; the refresh after it
    // republishes both permissions.
    QCoro::Task<void> requestCalendarAccess();
    QCoro::Task<void> requestRemindersAccess();

    static QString noCanvasTokenText();
    static QString noClassroomAccessText();
    // Whether a sync of that service is running now (from a tick or a manual sync).
    bool isCanvasSyncRunning() const { return m_canvasGate.running; }
    bool isClassroomSyncRunning() const { return m_classroomGate.running; }

    // ---- the published statuses, at their initial values until the first refresh ----
    const CanvasSyncState& canvasStatus() const { return m_canvasStatus; }
    const ClassroomSyncState& classroomStatus() const { return m_classroomStatus; }
    const CalendarSyncState& calendarStatus() const { return m_calendarStatus; }
    PermissionState calendarPermission() const { return m_calendarPermission; }
    PermissionState remindersPermission() const { return m_remindersPermission; }
    // The refresh's steps: copy the services' states (and the calendar store's permissions), each
    // group signalling once when anything in it changed.
    void publishSchoolStates();
    void publishCalendarState();

Q_SIGNALS:
    // canvasStatus or classroomStatus changed.
    void schoolStateChanged();
    // calendarStatus, calendarPermission or remindersPermission changed.
    void calendarStateChanged();
    // A manual operation changed what the coordinator publishes.
    void stateChanged();

private:
    // One sync of a service at a time: a tick finding it taken skips its sync, a manual sync waits
    // for it to be released.
    struct IntegrationSyncGate {
        bool running = false;
        AsyncNotifier released;
    };
    // What one Classroom sync came to: the state of the road that succeeded, or the error to tell;
    // neither when there was no token to sync with.
    struct ClassroomSyncOutcome {
        std::optional<ClassroomSyncState> state;
        bool viaBackend = false;
        std::exception_ptr error;
        // The proxy's base as the deployment gave it, when the proxy was tried.
        QString backendBaseUrl;
    };

    // The tick's sync of each school, when due and the service is free.
    QCoro::Task<void> scheduledCanvasSync();
    QCoro::Task<void> scheduledClassroomSync();
    // The Classroom road choice shared by the tick and the manual sync, with the gate held: the
    // session token first, the pasted token when there is no session or the proxy failed.
    QCoro::Task<ClassroomSyncOutcome> runClassroomSync(std::optional<QString> accessToken,
                                                       std::optional<QString> sessionToken);
    // Waits until the gate is free, then takes it.
    QCoro::Task<void> takeGate(IntegrationSyncGate* gate);
    void releaseGate(IntegrationSyncGate& gate);
    QCoro::Task<void> requestCalendarEntityAccess(CalendarEntity entity);
    void publishCanvasStatus(const CanvasSyncState& state);
    void publishClassroomStatus(const ClassroomSyncState& state);
    void publishCalendarStatus(const CalendarSyncState& state);

    Sources m_sources;
    IntegrationSyncGate m_canvasGate;
    IntegrationSyncGate m_classroomGate;
    IntegrationSyncGate m_calendarGate;
    CanvasSyncState m_canvasStatus;
    ClassroomSyncState m_classroomStatus;
    CalendarSyncState m_calendarStatus;
    PermissionState m_calendarPermission = kInitialPermission;
    PermissionState m_remindersPermission = kInitialPermission;
};

} // namespace wobblefen
