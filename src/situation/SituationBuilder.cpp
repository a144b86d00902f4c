#include "situation/SituationBuilder.h"

#include "core/DisplayDates.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasSyncLogic.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/Mascot.h"
#include "records/MascotColorScheme.h"
#include "records/SettingsStore.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"

#include <QSet>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

constexpr int kWithinDays = 14;
constexpr int kLineItems = 3;
constexpr int kReminderHours = 48;
constexpr int kIntentDays = 3;
constexpr int kMaxIntents = 10;
constexpr int kIndexWeeks = 3;
constexpr int kIndexDays = 5;

QStringList titles(const QList<ReferenceItem>& items) {
    QStringList out;
    out.reserve(items.size());
    for (const ReferenceItem& item : items)
        out << item.title;
    return out;
}

QString shortID(const QUuid& id) {
    return uuidText(id).left(8).toLower();
}

template <typename T> QList<T> lastOf(const QList<T>& list, qsizetype count) {
    return list.size() <= count ? list : list.mid(list.size() - count);
}

} // namespace

SituationBuilder::SituationBuilder(Sources sources) : m_sources(std::move(sources)) {}

QString SituationBuilder::formText(const QString& storedMascot, const QString& storedColorScheme) {
    const Mascot mascot = userFacingMascot(storedMascot);
    return enumName(mascot) + u" ("_s +
           MascotColorScheme::forID(storedColorScheme, mascot).displayName.toLower() + u" color scheme)"_s;
}

QCoro::Task<SituationSnapshot> SituationBuilder::build() const {
    SituationSnapshot snapshot = this->snapshot(m_sources.clock.now());
    if (!m_sources.canvasToken)
        co_return snapshot;
    // Started before the only suspension; nothing of this object is touched after it.
    auto token = m_sources.canvasToken();
    std::optional<QString> value;
    try {
        value = co_await std::move(token);
    } catch (...) {
        value.reset(); // no token to be had counts as none
    }
    snapshot.canvasConnected = value && !value->isEmpty();
    co_return snapshot;
}

SituationSnapshot SituationBuilder::snapshot(const QDateTime& now) const {
    const VovSettings& settings = m_sources.settings.settings();
    SituationSnapshot snapshot(settings.mode, summaryLines(now).join(u'\n'), settings.roles,
                               settings.companionPersona);
    snapshot.currentForm = formText(settings.mascot, settings.mascotColorScheme);
    snapshot.canvasConnected = false;
    if (settings.memoryEnabled) {
        // Listed once: both fields read the daily summaries, and a year of them is not small.
        const QList<PeriodSummary> days =
            m_sources.summaries.list(PeriodType::day, std::nullopt, std::nullopt);
        snapshot.sessionInfo = sessionInfo();
        snapshot.unfinishedIntent = unfinishedIntent(days);
        snapshot.referenceTOC = referenceTOC();
        snapshot.chronologicalIndex = chronologicalIndex(days);
    }
    return snapshot;
}

QStringList SituationBuilder::summaryLines(const QDateTime& now) const {
    const VovSettings& settings = m_sources.settings.settings();
    const QTimeZone zone = m_sources.clock.timeZone();
    QStringList lines;

    const Mascot mascot = userFacingMascot(settings.mascot);
    lines << u"Your current desktop form: "_s + formText(settings.mascot, settings.mascotColorScheme) +
                 u" — this is the creature the user sees on their screen right now. If earlier messages in "
                 u"this conversation call you a different animal, the form was changed since; this line is "
                 u"current and supersedes them. When you refer to your own form or species, say "_s +
                 enumName(mascot) +
                 u" and no other animal. If the user asks you to become a different animal, change the "
                 u"mascot setting with update_settings (key mascot) — once the user confirms, this line "
                 u"updates."_s;

    QStringList roles;
    for (const AssistantRole role : allEnumValues<AssistantRole>()) {
        if (settings.roles.contains(role))
            roles << enumName(role);
    }
    lines
        << u"Your settings (yours to change with update_settings when the user asks; the user confirms "
           u"each change): mode "_s +
               enumName(settings.mode) + u"; roles ["_s + roles.join(u", "_s) +
               u"] — this line is rebuilt every turn and supersedes anything earlier in this conversation."_s;

    if (const auto session = m_sources.currentSession ? m_sources.currentSession() : std::nullopt) {
        lines << u"Current app: "_s + session->applicationName + u" ("_s + session->bundleIdentifier +
                     u"), active for "_s +
                     QString::number(ProactiveComposer::wholeMinutes(session->durationSeconds)) + u" min"_s +
                     (session->isActive ? QString() : u", user appears idle"_s) + u"."_s;
    } else {
        lines << u"No active app session right now."_s;
    }

    const QList<InterventionRecord> records = m_sources.interventions.recentRecords(kProactiveRecords);
    if (!records.isEmpty()) {
        QStringList entries;
        for (const InterventionRecord& record : records) {
            QString entry = Text::graphemePrefix(record.message, kProactiveMessageCharacters);
            if (record.outcome)
                entry += u" ["_s + enumName(*record.outcome) + u"]"_s;
            entries << entry;
        }
        lines << u"Recent proactive messages: "_s + entries.join(u" | "_s);
    }

    if (m_sources.settings.isPaused(now))
        lines << u"Observation is currently paused by the user."_s;
    if (!settings.memoryEnabled)
        lines << u"The user has turned your memory off (Settings → Memory & Privacy): you have no remembered "
                 u"personal context and won't retain new memories from chats until they turn it back on. If "
                 u"asked what you remember, say memory is off and where to turn it back on."_s;

    const QList<ReferenceItem> deadlines = CanvasSyncLogic::upcomingDeadlines(
        m_sources.reference.items(CanvasSyncLogic::deadlinesPath()), now, kWithinDays, kLineItems);
    if (!deadlines.isEmpty()) {
        QStringList entries;
        for (const ReferenceItem& item : deadlines) {
            QString entry = item.title;
            if (const auto due = CanvasSyncLogic::dueDate(item))
                entry += u" (due "_s + DisplayDates::abbreviatedDateTime(*due, zone) + u")"_s;
            entries << entry;
        }
        lines << u"Upcoming deadlines (Canvas): "_s + entries.join(u" | "_s);
    }

    if (settings.calendarSyncEnabled) {
        const QList<ReferenceItem> events = m_sources.reference.items(CalendarSyncLogic::eventsPath());
        const QStringList today = titles(CalendarSyncLogic::todaysEvents(events, now, zone));
        if (!today.isEmpty())
            lines << u"Today's events: "_s + today.join(u" | "_s);
        const QStringList upcoming =
            titles(CalendarSyncLogic::upcomingEvents(events, now, kWithinDays, kLineItems));
        if (!upcoming.isEmpty())
            lines << u"Upcoming events (Calendar): "_s + upcoming.join(u" | "_s);
    }
    if (settings.remindersSyncEnabled) {
        const QStringList due = titles(CalendarSyncLogic::dueReminders(
            m_sources.reference.items(CalendarSyncLogic::remindersPath()), now, kReminderHours, kLineItems));
        if (!due.isEmpty())
            lines << u"Due reminders: "_s + due.join(u" | "_s);
    }

    QStringList sources;
    for (const VovDataSource& source : settings.vovDataSources) {
        if (source.enabled)
            sources << source.name + u" ("_s + source.rootPath + u")"_s;
    }
    if (!sources.isEmpty())
        lines << u"Vov data sources (read-only, via apps_list_files/apps_read_file): "_s +
                     sources.join(u" | "_s);
    return lines;
}

QString SituationBuilder::sessionInfo() const {
    const auto session = m_sources.sessions.activeSession();
    if (!session)
        return QString();
    return u"Day "_s + session->dayKey + u", session started "_s +
           DisplayDates::shortTime(session->startedAt, m_sources.clock.timeZone()) + u", "_s +
           QString::number(session->turnCount) + u" turns today."_s;
}

QString SituationBuilder::unfinishedIntent(const QList<PeriodSummary>& days) const {
    QSet<QString> seen;
    QStringList lines;
    for (const PeriodSummary& day : lastOf(days, kIntentDays)) {
        for (const QString& intent : day.unresolvedIntent) {
            if (lines.size() == kMaxIntents)
                break;
            const QString key = MemoryStore::normalizeText(intent);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            lines << u"- "_s + intent;
        }
    }
    return lines.join(u'\n');
}

QString SituationBuilder::referenceTOC() const {
    const MemoryTableOfContents toc = m_sources.reference.tableOfContents();
    // Sections without items are left out of the text, so a table of only those says nothing.
    const bool anyItems = std::any_of(toc.entries.cbegin(), toc.entries.cend(),
                                      [](const TOCEntry& entry) { return entry.itemCount > 0; });
    return anyItems ? toc.compactText(false, false) : QString();
}

QString SituationBuilder::chronologicalIndex(const QList<PeriodSummary>& days) const {
    const QTimeZone zone = m_sources.clock.timeZone();
    QStringList lines;
    for (const PeriodSummary& week :
         lastOf(m_sources.summaries.list(PeriodType::week, std::nullopt, std::nullopt), kIndexWeeks)) {
        lines << u"- [id:"_s + shortID(week.id) + u"] week "_s +
                     DisplayDates::mediumDate(week.startDate, zone) + u" → "_s +
                     DisplayDates::mediumDate(week.endDate, zone) + u": "_s +
                     Text::graphemePrefix(week.summary, kSummaryCharacters);
    }
    for (const PeriodSummary& day : lastOf(days, kIndexDays)) {
        lines << u"- [id:"_s + shortID(day.id) + u"] day "_s + DisplayDates::mediumDate(day.startDate, zone) +
                     u": "_s + Text::graphemePrefix(day.summary, kSummaryCharacters);
    }
    return lines.join(u'\n');
}

} // namespace wobblefen
