#include "situation/ActivityTracker.h"

#include "core/Uuid.h"

#include <algorithm>
#include <utility>

namespace wobblefen {

namespace {

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

ActivityTracker::ActivityTracker(std::shared_ptr<FrontmostVovProviding> provider,
                                 const std::optional<QString>& directory, int maxSessions, int retentionDays,
                                 double idleThreshold, double pollInterval)
    : m_maxSessions(maxSessions), m_retentionDays(retentionDays), m_provider(std::move(provider)),
      m_idleThreshold(idleThreshold), m_pollInterval(pollInterval) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/activity.json"));
        m_history = m_store->load<QList<ActivitySession>>().value_or(QList<ActivitySession>());
    }
}

void ActivityTracker::poll(const QDateTime& now) {
    const bool requested = std::exchange(m_sampleRequested, false);
    if (m_lastSampleAt && now < *m_lastSampleAt) {
        if (secondsBetween(now, *m_lastSampleAt) <= m_pollInterval) {
            // A poll that waited while later ones sampled: counting it would end a session before
            // it began. The answers asked for are taken all the same, so that no later poll is
            // given them.
            if (requested)
                m_provider->sample();
            return;
        }
        // The clock was set back (by hand, or stepped back after running ahead). What was tracked
        // stands up to the last time taken; ignoring every poll until the clock caught up again
        // would lose all the use in between.
        if (m_currentSession)
            closeCurrentSession(*m_lastSampleAt, now);
    }
    m_lastSampleAt = now;

    const auto [vov, idle, ours] = m_provider->sample();
    const bool active = idle < m_idleThreshold;
    if (vov && !ours)
        m_lastForeignVov = vov;

    if (m_currentSession) {
        if (vov && vov->bundleIdentifier == m_currentSession->bundleIdentifier) {
            m_currentSession->durationSeconds = secondsBetween(m_currentSession->startedAt, now);
            m_currentSession->isActive = active;
            return;
        }
        closeCurrentSession(now, now);
    }

    if (vov)
        m_currentSession = ActivitySession(newUuid(), vov->name, vov->bundleIdentifier, now, 0, active);
}

void ActivityTracker::closeCurrentSession(const QDateTime& endedAt, const QDateTime& now) {
    ActivitySession closed = std::move(*m_currentSession);
    m_currentSession.reset();
    closed.endedAt = endedAt;
    closed.durationSeconds = secondsBetween(closed.startedAt, endedAt);
    closed.isActive = false;
    m_history.prepend(std::move(closed));
    prune(now);
    persist();
}

void ActivityTracker::prune(const QDateTime& now) {
    const qsizetype keep = std::max(m_maxSessions, 0);
    if (m_history.size() > keep)
        m_history.resize(keep);
    const QDateTime cutoff = now.addSecs(-qint64(m_retentionDays) * 86400);
    m_history.removeIf([&cutoff](const ActivitySession& session) {
        return session.endedAt.value_or(session.startedAt) < cutoff;
    });
}

void ActivityTracker::persist() {
    if (m_store)
        m_store->saveLogged(m_history, QStringLiteral("activity"));
}

void ActivityTracker::deleteHistory() {
    m_history.clear();
    m_currentSession.reset();
    persist();
}

QMap<VovCategory, double> ActivityTracker::categoryDurations(const QDateTime& now,
                                                             const QTimeZone& zone) const {
    // The day's bounds once, so each session costs a comparison rather than a zone conversion:
    // this runs at every poll and refresh over up to 500 sessions.
    const QDate today = now.toTimeZone(zone).date();
    const QDateTime dayStart = today.startOfDay(zone);
    const QDateTime nextDayStart = today.addDays(1).startOfDay(zone);
    QMap<VovCategory, double> durations;
    const auto add = [&](const ActivitySession& session) {
        if (session.startedAt >= dayStart && session.startedAt < nextDayStart)
            durations[classify(session.bundleIdentifier, session.windowTitle)] += session.durationSeconds;
    };
    for (const ActivitySession& session : m_history)
        add(session);
    if (m_currentSession)
        add(*m_currentSession);
    return durations;
}

} // namespace wobblefen
