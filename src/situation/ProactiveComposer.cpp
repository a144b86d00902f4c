#include "situation/ProactiveComposer.h"

#include "core/DisplayDates.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasSyncLogic.h"
#include "integrations/SchoolItems.h"
#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "situation/ProactiveText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

using Compose = std::function<QCoro::Task<QString>(AccountabilityRule, double)>;

QCoro::Task<QString> composeIfAlive(QPointer<QObject> owner, Compose compose, AccountabilityRule rule,
                                    double durationSeconds) {
    if (!owner)
        throw LLMError::notConfigured(u"vov is shutting down"_s);
    co_return co_await compose(std::move(rule), durationSeconds);
}

constexpr int kBriefingDeadlineDays = 7;
constexpr int kBriefingDeadlineLimit = 50;
constexpr qint64 kBriefingListedSeconds = 48 * 3600;
constexpr int kBriefingReminderHours = 24;
constexpr int kBriefingReminderLimit = 5;

const QString kDash = u" \u2014 "_s;

} // namespace

ProactiveComposer::ProactiveComposer(ProactiveSources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

std::optional<QString> ProactiveComposer::priorOutcome(const QList<InterventionRecord>& records,
                                                       const QUuid& ruleID) {
    for (const InterventionRecord& record : records) {
        if (record.ruleID == ruleID && record.outcome)
            return enumName(*record.outcome);
    }
    return std::nullopt;
}

int ProactiveComposer::wholeMinutes(double durationSeconds) {
    if (!std::isfinite(durationSeconds))
        return 0;
    const double minutes = std::trunc(durationSeconds / 60.0);
    if (minutes >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (minutes <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(minutes);
}

QCoro::Task<QString> ProactiveComposer::composeIntervention(AccountabilityRule rule, double durationSeconds) {
    QPointer<ProactiveComposer> self(this);
    auto provider = ProactiveText::requireProvider(co_await m_sources.mainProvider());
    if (!self)
        throw LLMError::notConfigured(u"vov is shutting down"_s);

    const VovSettings settings = m_sources.settings();
    const QString memory =
        settings.memoryEnabled ? m_sources.residentMemory(ProactiveText::kMemoryTokens) : QString();
    const QString recentChat = ProactiveText::recentChat(m_sources.chatMessages());
    const std::optional<QString> prior = priorOutcome(m_sources.interventionRecords(), rule.id);
    const std::optional<ActivitySession> session = m_sources.currentSession();
    const QString vovName = session ? session->applicationName : u"an app"_s;
    const MainModelConfig config = m_sources.mainModel();
    const QString prompt =
        Prompts::intervention(rule, wholeMinutes(durationSeconds), vovName, settings.mode, memory, recentChat,
                              prior, settings.roles, settings.companionPersona);
    co_return co_await ProactiveText::request(std::move(provider), prompt, config.maxOutputTokens);
}

int ProactiveComposer::hoursLeft(const QDateTime& now, const QDateTime& dueAt) {
    return int(
        std::max<qint64>(1, std::min<qint64>(now.secsTo(dueAt) / 3600, std::numeric_limits<int>::max())));
}

QCoro::Task<QString> ProactiveComposer::composeDeadlineCheckin(ReferenceItem item, QDateTime dueAt,
                                                               QDateTime now, CoachMode mode) {
    QPointer<ProactiveComposer> self(this);
    auto provider = ProactiveText::requireProvider(co_await m_sources.mainProvider());
    if (!self)
        throw LLMError::notConfigured(u"vov is shutting down"_s);

    const QString memory = m_sources.residentMemory(ProactiveText::kMemoryTokens);
    const QString recentChat = ProactiveText::recentChat(m_sources.chatMessages());
    const QString course = item.details.find(u"course"_s) != item.details.end()
                               ? SchoolItems::detailText(item, u"course"_s)
                               : u"a course"_s;
    const MainModelConfig config = m_sources.mainModel();
    const CompanionPersona persona = m_sources.settings().companionPersona;
    const QString prompt = Prompts::deadlineIntervention(item.title, course, dueAt, hoursLeft(now, dueAt),
                                                         mode, memory, recentChat, persona, m_sources.zone());
    co_return co_await ProactiveText::request(std::move(provider), prompt, config.maxOutputTokens);
}

ProactiveComposer::BriefingLines ProactiveComposer::briefingLines(const QDateTime& now,
                                                                  const VovSettings& settings) const {
    BriefingLines lines;
    const QTimeZone zone = m_sources.zone();
    const QList<ReferenceItem> upcoming =
        CanvasSyncLogic::upcomingDeadlines(m_sources.referenceItems(CanvasSyncLogic::deadlinesPath()), now,
                                           kBriefingDeadlineDays, kBriefingDeadlineLimit);
    QStringList deadlineLines;
    for (const ReferenceItem& item : upcoming) {
        const auto due = CanvasSyncLogic::dueDate(item);
        if (!due || now.secsTo(*due) > kBriefingListedSeconds)
            continue;
        QString line = u"- "_s + item.title;
        if (item.details.find(u"course"_s) != item.details.end())
            line += u" ("_s + SchoolItems::detailText(item, u"course"_s) + u")"_s;
        line += kDash + u"due "_s + DisplayDates::abbreviatedDateTime(*due, zone);
        deadlineLines << line;
    }
    lines.deadlines = deadlineLines.join(u'\n');
    lines.weekAheadCount = int(upcoming.size() - deadlineLines.size());

    if (settings.calendarSyncEnabled) {
        QStringList eventLines;
        const QList<ReferenceItem> today = CalendarSyncLogic::todaysEvents(
            m_sources.referenceItems(CalendarSyncLogic::eventsPath()), now, zone);
        for (const ReferenceItem& item : today) {
            const auto start = CalendarSyncLogic::startDate(item);
            const auto end = CalendarSyncLogic::endDate(item);
            const std::optional<QDateTime> last = end ? end : start;
            if (!last || *last <= now)
                continue;
            QString line = u"- "_s + item.title;
            if (start)
                line += kDash + DisplayDates::shortTime(*start, zone);
            eventLines << line;
        }
        lines.events = eventLines.join(u'\n');
    }
    if (settings.remindersSyncEnabled) {
        QStringList reminderLines;
        const QList<ReferenceItem> due =
            CalendarSyncLogic::dueReminders(m_sources.referenceItems(CalendarSyncLogic::remindersPath()), now,
                                            kBriefingReminderHours, kBriefingReminderLimit);
        for (const ReferenceItem& item : due) {
            QString line = u"- "_s + item.title;
            if (const auto date = CalendarSyncLogic::dueDate(item))
                line += kDash + u"due "_s + DisplayDates::abbreviatedDateTime(*date, zone);
            reminderLines << line;
        }
        lines.reminders = reminderLines.join(u'\n');
    }
    return lines;
}

QCoro::Task<QString> ProactiveComposer::composeDailyBriefing(QDateTime now) {
    QPointer<ProactiveComposer> self(this);
    auto provider = ProactiveText::requireProvider(co_await m_sources.mainProvider());
    if (!self)
        throw LLMError::notConfigured(u"vov is shutting down"_s);

    const VovSettings settings = m_sources.settings();
    const BriefingLines lines = briefingLines(now, settings);
    const QString memory = m_sources.residentMemory(ProactiveText::kMemoryTokens);
    const QString recentChat = ProactiveText::recentChat(m_sources.chatMessages());
    const MainModelConfig config = m_sources.mainModel();
    const QString prompt =
        Prompts::dailyBriefing(lines.deadlines, lines.events, lines.reminders, lines.weekAheadCount, memory,
                               recentChat, settings.companionPersona);
    co_return co_await ProactiveText::request(std::move(provider), prompt, config.maxOutputTokens);
}

Compose composeWhileAlive(QPointer<QObject> owner, Compose compose) {
    return [owner, compose = std::move(compose)](AccountabilityRule rule, double durationSeconds) {
        return composeIfAlive(owner, compose, std::move(rule), durationSeconds);
    };
}

} // namespace wobblefen
