#include "librarian/SessionRolloverService.h"

#include "chat/ChatHistoryStore.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Log.h"
#include "librarian/LibrarianService.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/ChatMessage.h"
#include "records/JSONFileStore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

namespace wobblefen {

namespace {

constexpr qsizetype kEarlierIntentDays = 3;
constexpr qsizetype kDaysPerWeek = 7;

} // namespace

SessionRolloverService::SessionRolloverService(
    DailySessionStore& sessions, ChatHistoryStore& history, ObservationStore& observations,
    PeriodSummaryStore& summaries, LibrarianService& librarian, std::optional<QString> chatArchiveDirectory,
    const Clock& clock, ActivitySummaryProvider activitySummaryProvider, QObject* parent)
    : QObject(parent), m_sessions(sessions), m_history(history), m_observations(observations),
      m_summaries(summaries), m_librarian(librarian), m_chatArchiveDirectory(std::move(chatArchiveDirectory)),
      m_clock(clock) {
    setActivitySummaryProvider(std::move(activitySummaryProvider));
}

void SessionRolloverService::setActivitySummaryProvider(ActivitySummaryProvider provider) {
    if (!provider)
        provider = [](QDateTime, QDateTime) -> QCoro::Task<QString> { co_return QString(); };
    m_activitySummaryProvider = std::move(provider);
}

void SessionRolloverService::setWipeGeneration(WipeGenerationSource source) {
    if (!source)
        source = [] { return quint64(0); };
    m_wipeGeneration = std::move(source);
}

bool SessionRolloverService::wipedSince(quint64 generation) const {
    if (m_wipeGeneration() == generation)
        return false;
    rurezLog(QStringLiteral("rollover set aside: memory was deleted during the closeout"));
    return true;
}

QCoro::Task<RolloverOutcome> SessionRolloverService::rolloverIfNeeded(QDateTime now, QTimeZone zone) {
    if (!m_sessions.shouldRollOver(now, zone))
        co_return RolloverOutcome{};
    co_return co_await performRollover(now, zone);
}

QCoro::Task<RolloverOutcome> SessionRolloverService::forceRollover(QDateTime now, QTimeZone zone) {
    if (!m_sessions.activeSession())
        co_return RolloverOutcome{};
    co_return co_await performRollover(now, zone);
}

QCoro::Task<RolloverOutcome> SessionRolloverService::performRollover(QDateTime now, QTimeZone zone) {
    if (m_running)
        co_return RolloverOutcome{};
    m_running = true;
    QPointer<SessionRolloverService> self(this);
    RolloverOutcome outcome;
    try {
        outcome = co_await runRollover(now, zone);
    } catch (...) {
        if (self)
            rurezLog(QStringLiteral("rollover failed"), describeException(std::current_exception()));
    }
    if (self)
        m_running = false;
    co_return outcome;
}

QCoro::Task<RolloverOutcome> SessionRolloverService::runRollover(QDateTime now, QTimeZone zone) {
    QPointer<SessionRolloverService> self(this);
    const std::optional<DailySession> session = m_sessions.activeSession();
    if (!session)
        co_return RolloverOutcome{};
    const quint64 generation = m_wipeGeneration();

    const QList<DatedObservation> observations = m_observations.observations(session->startedAt, now);
    const QList<ChatMessage> messages = m_history.messages();
    const QString activity = co_await m_activitySummaryProvider(session->startedAt, now);
    if (!self || wipedSince(generation))
        co_return RolloverOutcome{};

    QStringList earlierIntent;
    const QList<PeriodSummary> dailies = m_summaries.list(PeriodType::day, std::nullopt, std::nullopt);
    for (qsizetype i = std::max<qsizetype>(0, dailies.size() - kEarlierIntentDays); i < dailies.size(); ++i)
        earlierIntent << dailies[i].unresolvedIntent;

    const DailyCloseout closeout =
        co_await m_librarian.closeDailySession(*session, messages, observations, activity, earlierIntent);
    // The day read above is gone: its summary, archive and session end would bring it back (and end
    // the wipe's fresh session).
    if (!self || wipedSince(generation))
        co_return RolloverOutcome{};

    PeriodSummary day;
    day.id = QUuid::createUuid();
    day.periodType = PeriodType::day;
    day.startDate = session->startedAt;
    day.endDate = now;
    day.summary = closeout.summary;
    day.chronologicalHighlights = closeout.highlights;
    for (const CloseoutIntentItem& item : closeout.unfinishedIntent)
        day.unresolvedIntent << item.text;
    QList<QUuid> observationIDs;
    for (const DatedObservation& observation : observations)
        observationIDs << observation.id;
    day.sourceObservationIDs = observationIDs;
    day.createdAt = now;
    m_summaries.add(day);

    m_observations.markArchived(observationIDs, day.id);
    m_observations.pruneArchived(chatArchiveRetentionDays, now);

    const std::optional<DailySession> ended =
        m_sessions.finalizeActiveSession(closeout.summary, activity, day.id, now);

    // A chat whose archive could not be written stays live rather than being lost. Only what was
    // read before the closeout goes: a turn made while the librarian answered stays live.
    if (archiveChat(*session, messages))
        m_history.removeArchived(messages);

    m_sessions.startNewSession(now, ended ? std::optional<QUuid>(ended->id) : std::nullopt, zone);
    m_lastRolloverAt = now;

    if (m_summaries.unsummarizedDailies().size() >= kDaysPerWeek)
        co_await runWeeklyRollup(now, generation);
    co_return RolloverOutcome{true, true};
}

QCoro::Task<bool> SessionRolloverService::runWeeklyRollup(QDateTime now, quint64 generation) {
    QPointer<SessionRolloverService> self(this);
    QList<PeriodSummary> dailies = m_summaries.unsummarizedDailies();
    if (dailies.isEmpty())
        co_return false;
    if (dailies.size() > kDaysPerWeek)
        dailies = dailies.first(kDaysPerWeek);

    QList<QUuid> observationIDs;
    QList<QUuid> dailyIDs;
    for (const PeriodSummary& daily : dailies) {
        observationIDs << daily.sourceObservationIDs;
        dailyIDs << daily.id;
    }
    const WeeklyRollupResult result = co_await m_librarian.weeklyRollup(dailies);
    if (!self || wipedSince(generation))
        co_return false;

    PeriodSummary week;
    week.id = QUuid::createUuid();
    week.periodType = PeriodType::week;
    week.startDate = dailies.first().startDate;
    week.endDate = dailies.last().endDate;
    week.summary = result.summary;
    week.chronologicalHighlights = result.highlights;
    week.unresolvedIntent = result.unresolvedIntent;
    week.sourceObservationIDs = observationIDs;
    week.sourceDailySummaryIDs = dailyIDs;
    week.createdAt = now;
    m_summaries.add(week);
    co_return true;
}

QString SessionRolloverService::archiveFileName(const DailySession& session) {
    const QString id = session.id.toString(QUuid::WithoutBraces).toUpper().left(8);
    return QStringLiteral("chat-") + session.dayKey + u'-' + id + QStringLiteral(".json");
}

bool SessionRolloverService::archiveChat(const DailySession& session, const QList<ChatMessage>& messages) {
    if (!m_chatArchiveDirectory || messages.isEmpty())
        return true;
    bool written = true;
    try {
        JSONFileStore(QDir(*m_chatArchiveDirectory).filePath(archiveFileName(session)), m_clock)
            .save(messages);
    } catch (const Error& error) {
        rurezLog(QStringLiteral("failed to archive chat"), error.description());
        written = false;
    }
    sweepChatArchives(m_clock.now());
    return written;
}

void SessionRolloverService::sweepChatArchives(const QDateTime& now) {
    if (!m_chatArchiveDirectory)
        return;
    const QDateTime cutoff = now.addSecs(-qint64(chatArchiveRetentionDays) * 86400);
    const QFileInfoList entries =
        QDir(*m_chatArchiveDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(QStringLiteral("chat-")) || entry.suffix() != QStringLiteral("json"))
            continue;
        const QDateTime modified = entry.lastModified();
        if (modified.isValid() && modified < cutoff)
            QFile::remove(entry.filePath());
    }
}

} // namespace wobblefen
