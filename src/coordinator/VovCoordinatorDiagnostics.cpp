// The diagnostics record: what the companion sees, decides and uses, rebuilt at the end of every
// refresh and every poll. Every field is read from its owner as it stands and written as display text;
// nothing is kept between builds. The page shows the texts as plain text: error texts can carry a server's
// body.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "account/SyncService.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "core/DisplayDates.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "integrations/GoogleClassroomService.h"
#include "librarian/LibrarianService.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/SessionRolloverService.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "platform/PermissionProviding.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleEngine.h"
#include "situation/RuleStore.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace wobblefen {

namespace {

const QString kPartSeparator = u" \u00B7 "_s;
const QString kAtSeparator = u" @ "_s;
const QString kNone = u"none"_s;
const QString kNever = u"never"_s;
const QString kDisabled = u"disabled"_s;

// The key's tail that is shown; a key this short or shorter is not shown at all.
constexpr int kShownKeyCharacters = 4;

QString shortID(const QUuid& id) {
    return uuidText(id).left(8);
}

QString number(qint64 value) {
    return QString::number(value);
}

// "2 min 5 s" for 125.9 seconds: both parts truncated toward zero.
QString durationText(double seconds) {
    const qint64 minutes = qint64(seconds / 60);
    const qint64 wholeSeconds = qint64(seconds) % 60;
    return number(minutes) + u" min "_s + number(wholeSeconds) + u" s"_s;
}

// A base URL as shown: without a user name, password or query, which can carry credentials.
QString shownURL(const QUrl& url) {
    if (!url.isValid())
        return u"(invalid URL)"_s;
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

QString shownURL(const QString& text) {
    return shownURL(QUrl(text));
}

// "<provider> @ <base URL>, model: <model>"
QString laneText(const QString& provider, const QString& baseURL, const QString& model) {
    return provider + kAtSeparator + baseURL + u", model: "_s + model;
}

QString mainModelSummary(const std::optional<LLMConfiguration>& managed, const MainModelConfig& direct) {
    if (managed)
        return laneText(managed->providerName, shownURL(managed->baseURL), managed->modelID);
    if (direct.modelID.isEmpty())
        return u"not configured: no managed main lane, and MAIN_MODEL_ID is not set"_s;
    return u"dev env override: "_s + laneText(direct.provider, shownURL(direct.baseURL), direct.modelID);
}

QString librarianModelSummary(const std::optional<LLMConfiguration>& managed,
                              const LibrarianModelConfig& direct) {
    if (managed)
        return shownURL(managed->baseURL) + u", model: "_s + managed->modelID;
    return u"dev env: "_s + shownURL(direct.baseURL) + u", model: "_s + direct.modelID;
}

QString visionModelSummary(const std::optional<LLMConfiguration>& managed,
                           const std::optional<MainModelConfig>& direct) {
    if (managed)
        return laneText(managed->providerName, shownURL(managed->baseURL), managed->modelID);
    if (direct && !direct->modelID.isEmpty())
        return u"dev env override: "_s +
               laneText(direct->provider, shownURL(direct->baseURL), direct->modelID);
    return u"not set \u2014 screenshots use the main model"_s;
}

QString apiKeySummary(bool managedMain, const std::optional<QString>& key) {
    if (managedMain)
        return u"managed backend credentials (the account's session)"_s;
    if (!key)
        return u"no key: MAIN_MODEL_API_KEY is not set (or withheld from a plain-http endpoint)"_s;
    const QString tail = Text::graphemeCount(*key) > kShownKeyCharacters
                             ? Text::graphemeSuffix(*key, kShownKeyCharacters)
                             : QString();
    return u"dev env key set (\u2026"_s + tail + u")"_s;
}

// The last-sync, counts and error parts of a school integration.
QStringList schoolStateParts(const SchoolSyncState& state, const QTimeZone& zone) {
    QStringList parts;
    if (state.lastSyncAt)
        parts << u"last sync "_s + DisplayDates::shortTime(*state.lastSyncAt, zone) + u": "_s +
                     state.lastStatus;
    if (state.courseCount >= 1 || state.deadlineCount >= 1)
        parts << number(state.courseCount) + u" courses, "_s + number(state.deadlineCount) + u" deadlines"_s;
    if (state.lastError)
        parts << u"error: "_s + *state.lastError;
    return parts;
}

QString syncSwitch(bool enabled) {
    return enabled ? u"sync on"_s : u"sync off"_s;
}

QString canvasSummary(bool syncEnabled, bool hasToken, const CanvasSyncState& state, const QTimeZone& zone) {
    if (!hasToken && !syncEnabled)
        return kDisabled;
    QStringList parts{syncSwitch(syncEnabled), hasToken ? u"token present"_s : u"no token"_s};
    parts << schoolStateParts(state, zone);
    return parts.join(kPartSeparator);
}

QString classroomSummary(bool syncEnabled, bool hasSession, bool hasAccessToken,
                         const ClassroomSyncState& state, const QTimeZone& zone) {
    if (!hasSession && !hasAccessToken && !syncEnabled)
        return kDisabled;
    const QString connection = hasSession       ? u"Google connected"_s
                               : hasAccessToken ? u"direct token present"_s
                                                : u"no token"_s;
    QStringList parts{syncSwitch(syncEnabled), connection};
    parts << schoolStateParts(state, zone);
    return parts.join(kPartSeparator);
}

QString calendarSummary(const VovSettings& settings, PermissionState events, PermissionState reminders,
                        const CalendarSyncState& state, const QTimeZone& zone) {
    if (!settings.calendarSyncEnabled && !settings.remindersSyncEnabled)
        return kDisabled;
    QStringList parts{settings.calendarSyncEnabled ? u"events on"_s : u"events off"_s,
                      settings.remindersSyncEnabled ? u"reminders on"_s : u"reminders off"_s,
                      u"calendar access "_s + enumName(events), u"reminders access "_s + enumName(reminders)};
    if (state.lastSyncAt)
        parts << u"last sync "_s + DisplayDates::shortTime(*state.lastSyncAt, zone) + u": "_s +
                     state.lastStatus;
    parts << number(state.eventCount) + u" events, "_s + number(state.reminderCount) + u" reminders"_s;
    if (state.lastError)
        parts << u"error: "_s + *state.lastError;
    return parts.join(kPartSeparator);
}

QString cloudSyncSummary(const VovSettings& settings, const SyncState& state, const QTimeZone& zone) {
    if (!settings.cloudSyncEnabled)
        return kDisabled;
    QStringList parts{u"sync on, every "_s + number(settings.cloudSyncIntervalMinutes) + u" min"_s};
    if (state.lastSyncAt)
        parts << u"last sync "_s + DisplayDates::shortTime(*state.lastSyncAt, zone);
    parts << number(state.blobCount) + u" files in last sync"_s;
    if (state.lastError)
        parts << u"error: "_s + *state.lastError;
    return parts.join(kPartSeparator);
}

QString usageSummary(const UsageCounter::Snapshot& usage) {
    return u"chat calls: "_s + number(usage.chatCalls) + u" ("_s + number(usage.mainPromptTokens) +
           u" in / "_s + number(usage.mainCompletionTokens) + u" out), vision calls: "_s +
           number(usage.visionCalls) + u" ("_s + number(usage.visionPromptTokens) + u" in / "_s +
           number(usage.visionCompletionTokens) + u" out), librarian calls: "_s +
           number(usage.librarianCalls) + u", interventions: "_s + number(usage.interventions);
}

QString periodSummaryText(const std::optional<PeriodSummary>& summary, const QTimeZone& zone) {
    if (!summary)
        return kNone;
    return DisplayDates::mediumDate(summary->startDate, zone) + u": "_s +
           Text::graphemePrefix(summary->summary, VovCoordinator::kDiagnosticsSummaryCharacters);
}

QString dataSourceSummary(const QList<VovDataSource>& sources) {
    if (sources.isEmpty())
        return kNone;
    const auto enabled = std::count_if(sources.begin(), sources.end(),
                                       [](const VovDataSource& source) { return source.enabled; });
    return number(enabled) + u" enabled of "_s + number(sources.size());
}

QString decisionLine(const RuleDecision& decision) {
    if (const auto reason = decision.outcome.reason())
        return decision.rule.name + u": "_s + enumName(*reason);
    return decision.rule.name + u": WOULD FIRE"_s;
}

} // namespace

void VovCoordinator::rebuildDiagnostics(const QDateTime& now, TokenRead tokens) {
    if (m_diagnosticsBuilding) {
        m_diagnosticsPendingAt = now;
        m_diagnosticsPendingFresh = m_diagnosticsPendingFresh || tokens == TokenRead::fresh;
        return;
    }
    m_diagnosticsBuilding = true;
    QCoro::connect(runDiagnosticsBuilds(now, tokens), this, [] {});
}

// One build at a time: a refresh during a build only moves the time of the one build that follows
// (which asks the keyring when any of the folded ones did), so a burst of refreshes reads the
// keyring twice, and the record published last is always that of the latest refresh.
QCoro::Task<void> VovCoordinator::runDiagnosticsBuilds(QDateTime now, TokenRead tokens) {
    QPointer<VovCoordinator> self(this);
    for (;;) {
        std::optional<DiagnosticsInfo> built;
        try {
            built = co_await buildDiagnostics(now, tokens);
        } catch (const Error& error) {
            rurezLog(u"diagnostics build failed"_s, error.description());
        } catch (const std::exception& error) {
            rurezLog(u"diagnostics build failed"_s, QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        if (built && *built != m_diagnostics) {
            m_diagnostics = std::move(*built);
            Q_EMIT diagnosticsChanged();
        }
        if (!m_diagnosticsPendingAt)
            break;
        now = *std::exchange(m_diagnosticsPendingAt, std::nullopt);
        tokens = std::exchange(m_diagnosticsPendingFresh, false) ? TokenRead::fresh : TokenRead::lastKnown;
    }
    m_diagnosticsBuilding = false;
}

QCoro::Task<DiagnosticsInfo> VovCoordinator::buildDiagnostics(QDateTime now, TokenRead tokens) {
    QPointer<VovCoordinator> self(this);
    const Environment env = environment();
    const QTimeZone zone = m_clock->timeZone();

    // The keyring's three items, asked for together so that the build waits for them once.
    using TokenTask = QCoro::Task<std::optional<QString>>;
    std::optional<TokenTask> canvasTokenRead;
    std::optional<TokenTask> classroomTokenRead;
    std::optional<TokenTask> sessionTokenRead;
    if (tokens == TokenRead::fresh || !m_diagnosticsTokens) {
        canvasTokenRead.emplace(m_settings->canvasAPIToken(env));
        classroomTokenRead.emplace(m_settings->classroomAccessToken(env));
        sessionTokenRead.emplace(m_auth->sessionToken());
    }

    DiagnosticsInfo info = DiagnosticsInfo::placeholder();
    const VovSettings settings = m_settings->settings();

    // Activity, mode and pause.
    const std::optional<ActivitySession> session = m_activity->currentSession();
    if (session) {
        info.frontmostVov = session->applicationName + u" ("_s + session->bundleIdentifier + u")"_s;
        info.currentSessionDuration = durationText(session->durationSeconds);
    }
    info.activeMode = displayName(settings.mode);
    info.observationPaused = m_settings->isPaused(now);

    // How each rule would decide at this moment, and when each rule last fired.
    RuleEvaluationContext context;
    context.now = now;
    context.currentMode = settings.mode;
    context.observationPaused = info.observationPaused;
    context.currentSession = m_activity->currentSession();
    // Only category rules read today's times; without one they are not summed up.
    const QList<AccountabilityRule>& rules = m_rules->rules();
    if (std::any_of(rules.begin(), rules.end(), [](const AccountabilityRule& rule) {
            return rule.trigger.kind == RuleTrigger::Kind::category;
        }))
        context.categoryDurations = m_activity->categoryDurations(now, zone);
    context.lastFiredAt = m_interventions->lastFiredAt();
    context.firedSessionKeys = m_interventions->firedSessionKeys();
    const QList<RuleDecision> decisions = RuleEngine::evaluate(rules, context);
    QHash<QUuid, QString> ruleNames;
    for (const RuleDecision& decision : decisions) {
        info.matchingRules << decisionLine(decision);
        if (!ruleNames.contains(decision.rule.id))
            ruleNames.insert(decision.rule.id, decision.rule.name);
    }
    for (auto it = context.lastFiredAt.cbegin(); it != context.lastFiredAt.cend(); ++it)
        info.cooldowns << ruleNames.value(it.key(), shortID(it.key())) + u": last fired "_s +
                              DisplayDates::shortTime(it.value(), zone);

    // The refresh computed this very figure from the memory a moment ago.
    info.memoryTokenEstimate = m_memoryTokenEstimate;

    // Chat, permissions, librarian and usage.
    info.lastAPIError = m_chat->lastError().value_or(kNone);
    info.screenCapturePermission = enumName(
        resolvePermissionState(m_permissions->screenCaptureGranted(), settings.screenCaptureRequestedBefore));
    info.accessibilityPermission =
        m_permissions->accessibilityGranted() ? u"granted"_s : u"not granted (optional)"_s;
    if (!m_interventions->records().isEmpty()) {
        const InterventionRecord& newest = m_interventions->records().first();
        info.lastIntervention = Text::graphemePrefix(newest.message, kDiagnosticsInterventionCharacters) +
                                u" ("_s + DisplayDates::shortTime(newest.firedAt, zone) + u")"_s;
    }
    if (const auto& run = m_librarian->lastRunAt())
        info.lastLibrarianRun = DisplayDates::shortTime(*run, zone);
    info.librarianError = m_librarian->lastError().value_or(kNone);
    if (const auto& cleanup = m_librarian->lastCleanupAt())
        info.lastCleanup = DisplayDates::shortTime(*cleanup, zone);
    info.usageSummary = usageSummary(m_usage->snapshot());

    // Memory state.
    if (const std::optional<DailySession> daily = m_sessions->activeSession()) {
        info.dailySessionID = shortID(daily->id);
        info.dailySessionStart = daily->dayKey + u" "_s + DisplayDates::shortTime(daily->startedAt, zone);
        info.dailySessionTurns = int(daily->turnCount);
    }
    info.observationCount = m_observations->count();
    info.latestDailySummary = periodSummaryText(m_summaries->latestDaily(), zone);
    info.latestWeeklySummary = periodSummaryText(m_summaries->latestWeekly(), zone);
    // The refresh read the table of contents a moment ago.
    info.tocPathCount = int(m_tocEntries.size());
    if (const auto& rollover = m_rollover->lastRolloverAt())
        info.lastRollover =
            DisplayDates::mediumDate(*rollover, zone) + u" "_s + DisplayDates::shortTime(*rollover, zone);
    info.retrievedToolsLastRequest =
        m_chat->lastToolCalls().isEmpty() ? kNone : m_chat->lastToolCalls().join(u", "_s);
    info.totalToolCalls = int(m_toolExecutor->totalCalls());
    info.migrationSummary = m_migrationReport.summary();
    info.vovDataSourceSummary = dataSourceSummary(settings.vovDataSources);

    // The integrations that need no token.
    info.calendarSummary = calendarSummary(settings, m_calendar->authorizationStatus(CalendarEntity::events),
                                           m_calendar->authorizationStatus(CalendarEntity::reminders),
                                           m_calendar->state(), zone);
    info.cloudSyncSummary = cloudSyncSummary(settings, m_sync->state(), zone);

    if (canvasTokenRead) {
        // Only whether each exists is kept.
        const bool canvas = (co_await std::move(*canvasTokenRead)).has_value();
        const bool classroom = (co_await std::move(*classroomTokenRead)).has_value();
        const bool session = (co_await std::move(*sessionTokenRead)).has_value();
        if (!self)
            co_return info;
        m_diagnosticsTokens = TokensPresent{canvas, classroom, session};
    }
    const TokensPresent present = *m_diagnosticsTokens;

    // The model lanes: the managed ones as managedConfiguration() gives them (whether a lane is
    // managed does not hang on the session token, which no summary shows); else the environment's.
    const Environment& laneEnv = env;
    const MarketConfig market = MarketConfig::load(laneEnv);
    const auto managed = [&](ProviderRouting::Lane lane) {
        return ProviderRouting::configuration(true, std::nullopt, market, lane);
    };
    const std::optional<LLMConfiguration> managedMain = managed(ProviderRouting::Lane::main);
    info.mainModelSummary = mainModelSummary(managedMain, m_settings->resolvedMainModel(laneEnv));
    info.librarianModelSummary = librarianModelSummary(managed(ProviderRouting::Lane::librarian),
                                                       m_settings->resolvedLibrarianModel(laneEnv));
    info.visionModelSummary =
        visionModelSummary(managed(ProviderRouting::Lane::vision), m_settings->resolvedVisionModel(laneEnv));
    info.apiKeySummary = apiKeySummary(managedMain.has_value(), m_settings->mainAPIKey(laneEnv));

    // The school integrations, on the settings as they are now.
    const VovSettings current = m_settings->settings();
    info.canvasSummary = canvasSummary(current.canvasSyncEnabled, present.canvas, m_canvas->state(), zone);
    info.classroomSummary = classroomSummary(current.classroomSyncEnabled, present.session, present.classroom,
                                             m_classroom->state(), zone);
    co_return info;
}

} // namespace wobblefen
