#include "memory/DailySessionStore.h"

#include "core/Log.h"
#include "core/SessionBoundary.h"
#include "core/Uuid.h"

#include <algorithm>

namespace wobblefen {

bool SessionBoundary::shouldRollOver(const DailySession& session, const QDateTime& now,
                                     double inactivityHours, const QTimeZone& zone) {
    if (session.endedAt)
        return false;
    if (session.dayKey == dayKey(now, zone))
        return false;
    const double idleSeconds = double(session.lastActivityAt.msecsTo(now)) / 1000.0;
    return inactivityHours * 3600.0 <= idleSeconds;
}

DailySessionStore::DailySessionStore(const std::optional<QString>& directory, double inactivityHours,
                                     const Clock& clock)
    : m_inactivityHours(inactivityHours) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/sessions.json"), clock);
        m_sessions = m_store->load<QList<DailySession>>().value_or(QList<DailySession>());
    }
}

DailySession* DailySessionStore::active() {
    for (DailySession& session : m_sessions) {
        if (session.isActive())
            return &session;
    }
    return nullptr;
}

std::optional<DailySession> DailySessionStore::activeSession() const {
    for (const DailySession& session : m_sessions) {
        if (session.isActive())
            return session;
    }
    return std::nullopt;
}

DailySession DailySessionStore::makeSession(const QDateTime& now,
                                            const std::optional<QUuid>& previousSessionID,
                                            const QTimeZone& zone) const {
    DailySession session;
    session.id = newUuid();
    session.dayKey = SessionBoundary::dayKey(now, zone);
    session.startedAt = now;
    session.lastActivityAt = now;
    session.previousSessionID = previousSessionID;
    return session;
}

DailySession DailySessionStore::ensureActiveSession(const QDateTime& now, const QTimeZone& zone) {
    if (const DailySession* session = active())
        return *session;
    const DailySession session = makeSession(now, std::nullopt, zone);
    m_sessions.prepend(session);
    persist();
    return session;
}

bool DailySessionStore::shouldRollOver(const QDateTime& now, const QTimeZone& zone) const {
    const auto session = activeSession();
    return session && SessionBoundary::shouldRollOver(*session, now, m_inactivityHours, zone);
}

void DailySessionStore::recordTurn(const QDateTime& now) {
    DailySession* session = active();
    if (!session)
        return;
    session->lastActivityAt = now;
    session->turnCount += 1;
    persist();
}

void DailySessionStore::touch(const QDateTime& now) {
    DailySession* session = active();
    if (!session)
        return;
    session->lastActivityAt = now;
    persist();
}

void DailySessionStore::linkObservation(const QUuid& observationID) {
    DailySession* session = active();
    if (!session)
        return;
    session->observationIDs << observationID;
    persist();
}

std::optional<DailySession>
DailySessionStore::finalizeActiveSession(const std::optional<QString>& summary,
                                         const std::optional<QString>& activitySummary,
                                         const std::optional<QUuid>& dailySummaryID, const QDateTime& now) {
    DailySession* session = active();
    if (!session)
        return std::nullopt;
    session->endedAt = now;
    session->summary = summary;
    session->activitySummary = activitySummary;
    session->dailySummaryID = dailySummaryID;
    const DailySession ended = *session;
    persist();
    return ended;
}

DailySession DailySessionStore::startNewSession(const QDateTime& now,
                                                const std::optional<QUuid>& previousSessionID,
                                                const QTimeZone& zone) {
    const DailySession session = makeSession(now, previousSessionID, zone);
    m_sessions.prepend(session);
    if (m_sessions.size() > kMaxSessions)
        m_sessions.resize(kMaxSessions);
    persist();
    return session;
}

std::optional<DailySession> DailySessionStore::previousSession() const {
    const DailySession* latest = nullptr;
    for (const DailySession& session : m_sessions) {
        // Only a strictly later start replaces the candidate: ties go to the one nearer the front.
        if (session.endedAt && (!latest || session.startedAt > latest->startedAt))
            latest = &session;
    }
    if (!latest)
        return std::nullopt;
    return *latest;
}

void DailySessionStore::adoptImportedSession(const DailySession& session) {
    if (!m_sessions.isEmpty())
        return;
    m_sessions.prepend(session);
    persist();
}

void DailySessionStore::deleteAll() {
    m_sessions.clear();
    persist();
}

void DailySessionStore::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(m_sessions, QStringLiteral("sessions"));
}

} // namespace wobblefen
