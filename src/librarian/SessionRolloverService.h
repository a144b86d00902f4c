#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace wobblefen {

class ChatHistoryStore;
class Clock;
class DailySessionStore;
class LibrarianService;
class ObservationStore;
class PeriodSummaryStore;
struct ChatMessage;
struct DailySession;

// What one rollover call did.
struct RolloverOutcome {
    bool rolledOver = false;
    bool dailySummaryCreated = false;
    bool operator==(const RolloverOutcome&) const = default;
};

// Closes the daily session when the day has turned over (or on request): the librarian's closeout
// becomes a day summary that takes in the day's observations, the day's chat goes to an archive
// file and leaves the live chat (a turn made while the librarian answered stays), a new session
// opens, and seven waiting days become a week.
// Lives on the GUI thread; the stores and the librarian must outlive it.
class SessionRolloverService final : public QObject {
    Q_OBJECT
public:
    using ActivitySummaryProvider = std::function<QCoro::Task<QString>(QDateTime, QDateTime)>;

    static constexpr int chatArchiveRetentionDays = 30;

    // No archive folder: no day chat is archived and none is swept.
    SessionRolloverService(DailySessionStore& sessions, ChatHistoryStore& history,
                           ObservationStore& observations, PeriodSummaryStore& summaries,
                           LibrarianService& librarian, std::optional<QString> chatArchiveDirectory,
                           const Clock& clock, ActivitySummaryProvider activitySummaryProvider = {},
                           QObject* parent = nullptr);

    void setActivitySummaryProvider(ActivitySummaryProvider provider);
    // The count of memory wipes so far: a rollover that read the day before a wipe and finds
    // another count once the librarian answers stores nothing, so deleted memory does not come
    // back. Unset: always 0.
    using WipeGenerationSource = std::function<quint64()>;
    void setWipeGeneration(WipeGenerationSource source);

    // Rolls over when the open session belongs to another day and has been idle long enough.
    QCoro::Task<RolloverOutcome> rolloverIfNeeded(QDateTime now, QTimeZone zone);
    // Rolls over whenever a session is open.
    QCoro::Task<RolloverOutcome> forceRollover(QDateTime now, QTimeZone zone);
    // The rollover itself; nothing while another one is still running.
    QCoro::Task<RolloverOutcome> performRollover(QDateTime now, QTimeZone zone);

    const std::optional<QDateTime>& lastRolloverAt() const { return m_lastRolloverAt; }
    bool isRollingOver() const { return m_running; }

    // "chat-<dayKey>-<first 8 of the id, upper case>.json".
    static QString archiveFileName(const DailySession& session);

private:
    QCoro::Task<RolloverOutcome> runRollover(QDateTime now, QTimeZone zone);
    QCoro::Task<bool> runWeeklyRollup(QDateTime now, quint64 generation);
    // Whether memory was wiped since `generation`; logs that the rollover stored nothing.
    bool wipedSince(quint64 generation) const;
    // False when the archive could not be written; the live chat must then stay.
    bool archiveChat(const DailySession& session, const QList<ChatMessage>& messages);
    void sweepChatArchives(const QDateTime& now);

    DailySessionStore& m_sessions;
    ChatHistoryStore& m_history;
    ObservationStore& m_observations;
    PeriodSummaryStore& m_summaries;
    LibrarianService& m_librarian;
    std::optional<QString> m_chatArchiveDirectory;
    const Clock& m_clock;
    ActivitySummaryProvider m_activitySummaryProvider;
    WipeGenerationSource m_wipeGeneration = [] { return quint64(0); };
    std::optional<QDateTime> m_lastRolloverAt;
    // A rollover waits for the librarian; a second one then would close the new day's session.
    bool m_running = false;
};

} // namespace wobblefen
