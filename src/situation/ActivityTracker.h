#pragma once

#include "platform/FrontmostVovProviding.h"
#include "records/ActivitySession.h"
#include "records/JSONFileStore.h"
#include "records/VovCategory.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace wobblefen {

// Follows which application is in front and for how long. Each poll extends the open session or
// closes it (into the history, newest first) and opens the next one. Closed sessions are kept in
// "activity.json" in the data folder; the open one lives only in memory, so the file changes only
// when a session closes or the history is deleted. GUI-thread object.
class ActivityTracker {
public:
    // The poll's usual interval, where none is given.
    static constexpr double kDefaultPollIntervalSeconds = 20;

    // No directory: memory only. The loaded history is taken as it stands (neither sorted nor
    // pruned) until the next session closes. `pollInterval` (seconds) tells a late poll from a
    // clock set back.
    ActivityTracker(std::shared_ptr<FrontmostVovProviding> provider, const std::optional<QString>& directory,
                    int maxSessions, int retentionDays, double idleThreshold,
                    double pollInterval = kDefaultPollIntervalSeconds);

    // One sample of the frontmost application and the idle time at `now`. A time up to one poll
    // interval earlier than the latest taken is a poll that waited, and is ignored; one further
    // back is a clock set back: the open session closes at the latest time taken and tracking goes
    // on from `now`. No session runs backwards.
    void poll(const QDateTime& now);
    // Asks the desktop ahead for the next poll's sample; true when its answers come later, and the
    // next poll then counts them as they were at this call.
    bool requestSample() {
        m_sampleRequested = m_provider->requestSample();
        return m_sampleRequested;
    }
    // Keeps the newest `maxSessions` sessions, then drops those that ended (or, without an end,
    // started) before `now` minus `retentionDays` days.
    void prune(const QDateTime& now);
    // Writes the history; a failed write is logged and the history kept in memory.
    void persist();
    // Empties the history, drops the open session and writes the empty history.
    void deleteHistory();

    // Seconds per category of the sessions that started on the day of `now` in `zone`, the open
    // one included; categories without time are absent.
    QMap<VovCategory, double> categoryDurations(const QDateTime& now, const QTimeZone& zone) const;

    const std::optional<ActivitySession>& currentSession() const { return m_currentSession; }
    // The last application a poll saw in front that is not this program: the one the user was in
    // before a window of ours came to front. Kept in memory only.
    const std::optional<FrontmostVov>& lastForeignVov() const { return m_lastForeignVov; }
    const QList<ActivitySession>& history() const { return m_history; }

    int maxSessions() const { return m_maxSessions; }
    void setMaxSessions(int maxSessions) { m_maxSessions = maxSessions; }
    int retentionDays() const { return m_retentionDays; }
    void setRetentionDays(int retentionDays) { m_retentionDays = retentionDays; }
    double idleThreshold() const { return m_idleThreshold; }

private:
    // Moves the open session, ended at `endedAt`, to the front of the history; prunes at `now`
    // and writes the file.
    void closeCurrentSession(const QDateTime& endedAt, const QDateTime& now);

    std::optional<ActivitySession> m_currentSession;
    std::optional<FrontmostVov> m_lastForeignVov;
    // The latest time a poll took.
    std::optional<QDateTime> m_lastSampleAt;
    bool m_sampleRequested = false;
    QList<ActivitySession> m_history;
    int m_maxSessions;
    int m_retentionDays;
    std::shared_ptr<FrontmostVovProviding> m_provider;
    std::optional<JSONFileStore> m_store;
    double m_idleThreshold;
    double m_pollInterval;
};

} // namespace wobblefen
