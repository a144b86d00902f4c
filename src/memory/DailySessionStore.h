#pragma once

#include "core/SystemZone.h"
#include "memory/DailySession.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace wobblefen {

namespace SessionBoundary {

// Whether `session` should be closed and a new one begun: never for an ended session or on the day
// it began; after that, once it has been idle for `inactivityHours` (the boundary counts as idle).
bool shouldRollOver(const DailySession& session, const QDateTime& now, double inactivityHours,
                    const QTimeZone& zone = systemZone());

} // namespace SessionBoundary

// The daily sessions, newest first, in sessions.json. The active session is the first one in list
// order that has not ended. GUI-thread object; every change writes the whole file.
class DailySessionStore {
public:
    static constexpr double kDefaultInactivityHours = 5.0;
    static constexpr int kMaxSessions = 90;

    // No directory: memory only, never writes. `clock` must outlive the store.
    explicit DailySessionStore(const std::optional<QString>& directory,
                               double inactivityHours = kDefaultInactivityHours,
                               const Clock& clock = Clock::system());

    const QList<DailySession>& sessions() const { return m_sessions; }
    double inactivityHours() const { return m_inactivityHours; }

    std::optional<DailySession> activeSession() const;
    // The active session, or a new one for the day of `now` when there is none.
    DailySession ensureActiveSession(const QDateTime& now, const QTimeZone& zone);
    bool shouldRollOver(const QDateTime& now, const QTimeZone& zone) const;

    void recordTurn(const QDateTime& now);
    void touch(const QDateTime& now);
    void linkObservation(const QUuid& observationID);
    // Ends the active session; absent arguments clear what the session had. Absent without one.
    std::optional<DailySession> finalizeActiveSession(const std::optional<QString>& summary,
                                                      const std::optional<QString>& activitySummary,
                                                      const std::optional<QUuid>& dailySummaryID,
                                                      const QDateTime& now);
    // Inserts a new active session first and keeps the newest 90. Does not end any other session.
    DailySession startNewSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                                 const QTimeZone& zone);
    // The most recently started session that has ended.
    std::optional<DailySession> previousSession() const;
    // Stores the session only when the store holds none at all.
    void adoptImportedSession(const DailySession& session);
    void deleteAll();

private:
    DailySession makeSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                             const QTimeZone& zone) const;
    DailySession* active();
    void persist() const;

    QList<DailySession> m_sessions;
    double m_inactivityHours = kDefaultInactivityHours;
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
