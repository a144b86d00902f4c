#pragma once

#include "account/AuthState.h"
#include "account/SyncCredential.h"
#include "account/SyncState.h"
#include "actions/RurezAction.h"
#include "chat/ChatEnvironment.h"
#include "coordinator/DiagnosticsInfo.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/MonotonicClock.h"
#include "core/Scheduler.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/SchoolSyncState.h"
#include "llm/ProviderRouting.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"
#include "meetings/NoteTakerProgress.h"
#include "meetings/NotesBackendConfig.h"
#include "memes/MemeOperations.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/ExpandedPeriod.h"
#include "memory/MigrationReport.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSection.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "platform/CalendarEntity.h"
#include "platform/PermissionState.h"
#include "records/AccountabilityRule.h"
#include "records/ActivitySession.h"
#include "records/CoachMode.h"
#include "records/Environment.h"
#include "records/InterventionOutcome.h"
#include "records/InterventionRecord.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"
#include "records/RuleProposal.h"
#include "records/VovSettings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace wobblefen {

class ActivityTracker;
class AuthService;
class CalendarDataProviding;
class FrontmostVovProviding;
class MemeClassifierService;
class MemeCommunityService;
class MemeFolderSyncService;
class MemeLibrary;
class MemeOperations;
struct MemeReaction;
class PermissionProviding;
class CalendarService;
class CheckInRecorder;
class DailyBriefing;
class DeadlineCheckIns;
class InterventionService;
class ProactiveComposer;
struct ProactiveSources;
class RuleCheckIns;
class SituationBuilder;
class CanvasService;
class GoogleClassroomService;
class ChatHistoryStore;
class ChatService;
struct ChatMessage;
struct CoordinatorClosures;
class DailySessionStore;
class KeychainHelper;
class LibrarianService;
class MeetingNotesStore;
class NoteTakerService;
class MemoryStore;
class MemoryToolExecutor;
class NativeMemoryRetrieval;
class ObservationStore;
class PeriodSummaryStore;
class ProposalManager;
class ReferenceMemoryStore;
class RuleStore;
class SessionRolloverService;
class SettingsStore;
class SyncService;
class UsageCounter;
class WindowStreaming;

// What the coordinator is given besides its data folder; tests pass fakes.
struct VovCoordinatorDependencies {
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    // The keyring behind the settings' tokens; the platform layer provides it.
    std::shared_ptr<KeychainHelper> keychain;
    // The calendar and reminders store; without one, the desktop's (Evolution Data Server).
    std::shared_ptr<CalendarDataProviding> calendar;
    // The one-shot screenshot source handed to the chat engine; none: the desktop's screen capture
    // on X11, none elsewhere.
    std::shared_ptr<ScreenCapturing> capturer;
    // The frontmost application and idle time the activity tracker samples; none: the desktop's.
    std::shared_ptr<FrontmostVovProviding> frontmost;
    // Screen-recording and accessibility permissions; none: the desktop's.
    std::shared_ptr<PermissionProviding> permissions;
    // The environment the model lanes and the deployment configuration are read from, at every
    // use; none: the process environment of that moment.
    std::optional<Environment> environment;
    // The windows meetings are recorded from; none: X11's on xcb, no windows elsewhere.
    std::shared_ptr<WindowStreaming> windowStreaming;
    // The root of the Google Classroom API; none: Google's.
    std::optional<QString> classroomAPIBaseURL;
};

// The composition root: owns one instance of every store and service for the life of the process
// and publishes the state the views show; it is the chat engine's environment. GUI-thread object;
// its methods are split into files by concern (construction and refresh, notes, modes, chat,
// actions).
class VovCoordinator final : public QObject, public ChatEnvironment {
    Q_OBJECT
public:
    // What of the companion's own identity changed.
    enum class SelfIdentityChange { form, colorScheme, persona };

    // A temporary mode lasts at least a minute and at most a week.
    static constexpr qint64 kMinTemporaryModeMinutes = 1;
    static constexpr qint64 kMaxTemporaryModeMinutes = 10080;
    // The revert wait is made of steps no longer than a day, each re-reading the clock.
    static constexpr qint64 kModeRevertStepMs = 24LL * 60 * 60 * 1000;
    // The librarian extracts memory after every this many chat turns.
    static constexpr int kExtractionIntervalTurns = 14;
    // The activity history keeps at most 500 sessions of the last 14 days; two minutes without
    // input count as away.
    static constexpr int kActivityMaxSessions = 500;
    static constexpr int kActivityRetentionDays = 14;
    static constexpr double kActivityIdleThresholdSeconds = 120;
    // The calendar and reminders permissions published until the calendar store has been asked.
    static constexpr PermissionState kInitialPermission = PermissionState::notRequested;

    // The file that keeps the end-of-turn bookkeeping across restarts.
    static inline const QString kTurnBookkeepingFile = QStringLiteral("extraction.json");
    // The situation text the retrieval gives the memory tools until the live one is wired.
    static inline const QString kPlaceholderSituationText =
        QStringLiteral("(live context available in chat)");

    // An empty `dataDirectory` means the default data folder, after moving the legacy folder and
    // keyring items to the current names. Builds every store and service over that one folder.
    explicit VovCoordinator(const QString& dataDirectory, VovCoordinatorDependencies dependencies = {},
                            QObject* parent = nullptr);
    ~VovCoordinator() override;

    const QString& dataDirectory() const { return m_dataDirectory; }
    const Clock& clock() const { return *m_clock; }
    SettingsStore& settings() const { return *m_settings; }
    ProposalManager& proposals() const { return *m_proposals; }
    // The chat history, read-only: the chat service is its one writer.
    const ChatHistoryStore& history() const { return *m_history; }
    ChatService& chat() const { return *m_chat; }
    DailySessionStore& sessions() const { return *m_sessions; }
    ObservationStore& observations() const { return *m_observations; }
    RuleStore& rules() const { return *m_rules; }
    // The calendar service over the store given at construction, or the desktop's.
    CalendarService& calendar() const { return *m_calendar; }
    CanvasService& canvas() const { return *m_canvas; }
    GoogleClassroomService& classroom() const { return *m_classroom; }
    UsageCounter& usage() const { return *m_usage; }
    PeriodSummaryStore& summaries() const { return *m_summaries; }
    LibrarianService& librarian() const { return *m_librarian; }
    AuthService& auth() const { return *m_auth; }
    NativeMemoryRetrieval& retrieval() const { return *m_retrieval; }
    SessionRolloverService& rollover() const { return *m_rollover; }
    // The retrieval over the live situation, once the services are wired.
    const std::shared_ptr<NativeMemoryRetrieval>& liveRetrieval() const { return m_liveRetrieval; }
    MemoryToolExecutor& memoryTools() const { return *m_toolExecutor; }
    ActivityTracker& activity() const { return *m_activity; }
    PermissionProviding& permissions() const { return *m_permissions; }
    MemeLibrary& memeLibrary() const { return *m_memeLibrary; }
    // The network manager the services share; a view's request that must outlive the view uses it.
    QNetworkAccessManager& network() const { return *m_network; }
    MeetingNotesStore& meetings() const { return *m_meetings; }
    // What the memory migration found at construction.
    const MigrationReport& migrationReport() const { return m_migrationReport; }

    // ---- model lanes: built afresh at every call from the environment, the deployment
    // configuration and the account's session token (VovCoordinatorLanes.cpp) ----
    // The managed backend's configuration of one lane, or none when the lane is unavailable.
    QCoro::Task<std::optional<LLMConfiguration>> managedConfiguration(ProviderRouting::Lane lane);
    QCoro::Task<std::shared_ptr<LLMProvider>> makeMainProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeVisionProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeLibrarianProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeMemeProvider();
    // When set, the main lane uses this provider as it is.
    void setMainProviderOverride(std::shared_ptr<LLMProvider> provider) {
        m_mainProviderOverride = std::move(provider);
    }
    // The environment as of now.
    Environment environment() const;

    // ---- heartbeat (VovCoordinatorPoll.cpp) ----
    static constexpr int kPollIntervalMs = 20000;
    // The least time a poll leaves the desktop to answer its activity questions.
    static constexpr int kSampleSlackMs = 100;
    // Arms the poll timer (replacing its schedule) and runs the start-up task.
    void start();
    // Restores state, wires the services, closes a day left over and polls once.
    QCoro::Task<void> runStartUp();
    // One poll: the day rollover when the day has turned over, a sample of the frontmost
    // application and the rule check-ins after it, expired notes, the Canvas, Classroom and
    // calendar ticks, the cloud sync, the published state.
    QCoro::Task<void> pollOnce(QDateTime now);
    // Whether any poll is still running; several may, each past the slow steps an earlier one holds.
    bool isPolling() const { return m_pollsRunning > 0; }

    // ---- service wiring (VovCoordinatorWiring.cpp) ----
    // Installs in the services the closures that reach back into this coordinator.
    QCoro::Task<void> wireAsyncServices();
    // "<app> <minutes> min" for the six applications used longest in the closed sessions that
    // started between the dates (both included), "; " apart; empty when none did.
    QCoro::Task<QString> activitySummary(QDateTime from, QDateTime to);
    static constexpr int kActivityApplicationsShown = 6;
    static QString activityText(const QList<ActivitySession>& sessions, const QDateTime& from,
                                const QDateTime& to);
    // The closures wiring installs, over a weak hold of `coordinator`.
    static CoordinatorClosures closures(QPointer<VovCoordinator> coordinator);
    // One line per rule: "- <name>: enabled|disabled, threshold <n> min, cooldown <n> min".
    static QString rulesText(const QList<AccountabilityRule>& rules);

    // ---- end-of-turn bookkeeping (VovCoordinatorTurns.cpp) ----
    // Counts the turn in the day's session, hands every 14th turn's new messages to the librarian
    // while memory is on, asks for the memory cleanup, then refreshes.
    QCoro::Task<void> afterChatTurn();
    // Hands the messages not extracted yet to the librarian; also called before a day rollover.
    QCoro::Task<void> extractPendingTurns();
    int turnsSinceExtraction() const { return m_turnsSinceExtraction; }
    const std::optional<QUuid>& lastExtractedMessageID() const { return m_lastExtractedMessageID; }

    // The situation of the moment, as the chat engine is given it (VovCoordinatorCheckIns.cpp).
    QCoro::Task<SituationSnapshot> buildSituation();

    // ---- published state (VovCoordinatorRefresh.cpp): copies of what the stores and services
    // hold, as of the last refresh, for the views. Each has its own change signal, emitted when a
    // refresh found it changed: the app refreshes every 20 seconds all day, mostly to no change. ----
    static constexpr int kRecentSessionsShown = 10;
    static constexpr int kRecentObservationsShown = 50;
    static constexpr int kDailySummariesShown = 14;
    static constexpr int kWeeklySummariesShown = 8;

    const VovSettings& settingsSnapshot() const { return m_settingsSnapshot; }
    // Paused indefinitely, or until a moment strictly later than the refresh's time.
    bool isPaused() const { return m_isPaused; }
    // The application in front now, and the ten newest closed sessions, newest first.
    const std::optional<ActivitySession>& currentSession() const { return m_currentSession; }
    const QList<ActivitySession>& recentSessions() const { return m_recentSessions; }
    const QList<AccountabilityRule>& ruleList() const { return m_ruleList; }
    // The proposals shown as cards.
    const QList<RuleProposal>& pendingProposals() const { return m_pendingProposals; }
    // The active notes only.
    const QList<MemoryNote>& memoryNotes() const { return m_memoryNotes; }
    const QList<PatternNote>& memoryPatterns() const { return m_memoryPatterns; }
    // Tokens of the memory block the model is given, at most 10,000 (characters ÷ 4, rounded up).
    int memoryTokenEstimate() const { return m_memoryTokenEstimate; }
    bool screenCaptureGranted() const { return m_screenCaptureGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    // The record of the last finished diagnostics build; the placeholder before the first refresh.
    const DiagnosticsInfo& diagnostics() const { return m_diagnostics; }
    const std::optional<DailySession>& activeDailySession() const { return m_activeDailySession; }
    const std::optional<DailySession>& previousDailySession() const { return m_previousDailySession; }
    // The confirmed reference sections, by path, and the sections proposed for confirmation.
    const QList<TOCEntry>& tocEntries() const { return m_tocEntries; }
    const QList<ReferenceSectionMeta>& proposedSections() const { return m_proposedSections; }
    // The 50 newest observations, newest first.
    const QList<DatedObservation>& recentObservations() const { return m_recentObservations; }
    // The 14 latest day summaries and the 8 latest week summaries, oldest of them first.
    const QList<PeriodSummary>& dailySummaries() const { return m_dailySummaries; }
    const QList<PeriodSummary>& weeklySummaries() const { return m_weeklySummaries; }
    // The Canvas and Google Classroom syncs' last outcomes.
    const CanvasSyncState& canvasStatus() const { return m_canvasStatus; }
    const ClassroomSyncState& classroomStatus() const { return m_classroomStatus; }
    // The calendar sync's last outcome and the calendar store's access to events and reminders.
    const CalendarSyncState& calendarStatus() const { return m_calendarStatus; }
    const AuthState& authStatus() const { return m_authStatus; }
    PermissionState calendarPermission() const { return m_calendarPermission; }
    PermissionState remindersPermission() const { return m_remindersPermission; }
    // Every recorded meeting, newest start first.
    const QList<MeetingRecord>& meetingRecords() const { return m_meetingRecords; }
    // The meme library's one-line status; "" until its first load.
    const QString& memeLibrarySummary() const { return m_memeLibrarySummary; }
    // For the views that change the library themselves and publish its new summary at once.
    void setMemeLibrarySummary(const QString& summary);

    // Re-reads the stores and services and republishes the state above, judging the pause against
    // `now`; the meme library's check for changed folders finishes in the background.
    void refresh(const QDateTime& now);

    // Re-reads the stores and republishes the state above.
    void refresh();

    // ---- the app shell's hooks, set at launch; one left unset is skipped ----
    // A proactive check-in fired, with its message.
    std::function<void(QString)> onInterventionFired;
    // Something wants the chat panel open.
    std::function<void()> onOpenChatRequested;

    // ---- notes in chat and memory ----
    // Posts an assistant message into the chat only.
    void noteProposalState(const QString& text);
    // Stores the text as an observation (linked to the active session) and posts it into the chat.
    void noteWriteResult(const QString& text, const QStringList& tags);

    // ---- self-identity notes ----
    static QString selfChangeNote(SelfIdentityChange change, const QString& oldValue,
                                  const QString& newValue);
    // The note for a settings change just made, compared with the settings as they were; nothing
    // when the change left the companion's identity as it was.
    std::optional<QString> selfIdentityNote(const QString& key, const VovSettings& before) const;
    // Tells a change the user made on the companion settings page.
    void noteSelfChange(SelfIdentityChange change, const QString& oldValue, const QString& newValue);

    // ---- temporary mode ----
    // Sets the mode now and stores when it falls back to open-ended (minutes clamped to 1 … 10080).
    void setTemporaryMode(CoachMode mode, qint64 minutes);
    // Re-arms a revert stored before a restart, or reverts at once when its time has passed.
    void restoreTemporaryModeRevert(const QDateTime& now);
    // Drops the pending revert; for a mode the user picks.
    void cancelModeRevert();

    // ---- the chat environment (VovCoordinatorChat.cpp) ----
    QCoro::Task<VovSettings> currentSettings() override;
    QCoro::Task<std::optional<QUuid>> sessionID() override;
    QCoro::Task<QSet<QString>> excludedBundleIDs() override;
    QCoro::Task<void> applyActions(QList<RurezAction> actions) override;
    QCoro::Task<std::shared_ptr<LLMProvider>> mainProvider() override;
    QCoro::Task<std::shared_ptr<LLMProvider>> visionProvider() override;
    QCoro::Task<MainModelConfig> mainConfig() override;
    QCoro::Task<SituationSnapshot> situation() override;
    std::shared_ptr<ScreenCapturing> capturer() override;
    std::shared_ptr<MemoryToolExecuting> toolExecutor() override;
    QCoro::Task<void> turnCompleted() override;
    QCoro::Task<void> requestScreenPermission() override;
    bool offersSignIn() const override;

Q_SIGNALS:
    void settingsSnapshotChanged();
    void isPausedChanged();
    void currentSessionChanged();
    void recentSessionsChanged();
    void ruleListChanged();
    void pendingProposalsChanged();
    void memoryNotesChanged();
    void memoryPatternsChanged();
    void memoryTokenEstimateChanged();
    // screenCaptureGranted or accessibilityGranted changed.
    void capturePermissionsChanged();
    // A diagnostics build, started by a refresh, ended with a record unlike the published one.
    void diagnosticsChanged();
    // activeDailySession or previousDailySession changed.
    void dailySessionsChanged();
    // tocEntries or proposedSections changed.
    void referenceSectionsChanged();
    void recentObservationsChanged();
    // dailySummaries or weeklySummaries changed.
    void periodSummariesChanged();
    // calendarStatus, calendarPermission or remindersPermission changed.
    void calendarStateChanged();
    // canvasStatus or classroomStatus changed.
    void schoolStateChanged();
    void authStatusChanged();
    void meetingRecordsChanged();
    void memeLibrarySummaryChanged();

private:
    struct PendingModeRevert {
        QDateTime at;
        CoachMode mode = CoachMode::openEnded; // the temporary mode it ends
    };

    std::optional<QUuid> activeSessionID() const;
    // The refresh's reads of the stores and services, all but the meme library's.
    void publishState(const QDateTime& now);
    // How the meme library is checked: an explicit refresh takes the folder stamps, the poll only
    // when the system noticed a change in the library's folders.
    enum class MemeCheck { stamps, whenTouched };
    // Reloads the meme library when it has never loaded or its folders changed, then publishes
    // its summary; returns at once while another check runs.
    QCoro::Task<void> checkMemeLibrary(MemeCheck check = MemeCheck::stamps);
    // Assigns and signals when the value differs from the published one; tells whether it did.
    template <typename T> bool publish(T& published, T value);
    void pollTick();
    void armModeRevert(const QDateTime& at);
    void waitForModeRevert();
    void revertTemporaryMode();
    bool modeRevertStillPending() const;
    void dropSupersededModeRevert();
    // A provider on the shared network manager.
    std::shared_ptr<LLMProvider> provider(LLMConfiguration configuration) const;
    void loadTurnBookkeeping();
    void saveTurnBookkeeping() const;
    // Marks the newest message as extracted and restarts the count, saving when anything changed.
    void skipExtraction();

    QString m_dataDirectory;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<Environment> m_environment;
    // Shared by every service that makes requests; aborts their replies when the coordinator goes.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<QCoro::Task<void>> m_legacyKeychainMove;
    MigrationReport m_migrationReport;

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<UsageCounter> m_usage;
    std::unique_ptr<ProposalManager> m_proposals;
    std::unique_ptr<ChatHistoryStore> m_history;
    std::unique_ptr<DailySessionStore> m_sessions;
    std::unique_ptr<ObservationStore> m_observations;
    std::unique_ptr<PeriodSummaryStore> m_summaries;
    std::unique_ptr<RuleStore> m_rules;
    std::unique_ptr<ActivityTracker> m_activity;
    std::shared_ptr<PermissionProviding> m_permissions;
    std::unique_ptr<LibrarianService> m_librarian;
    std::unique_ptr<MemeLibrary> m_memeLibrary;
    std::unique_ptr<AuthService> m_auth;
    std::shared_ptr<ScreenCapturing> m_capturer;
    std::shared_ptr<NativeMemoryRetrieval> m_retrieval;
    std::shared_ptr<NativeMemoryRetrieval> m_liveRetrieval;
    std::unique_ptr<SessionRolloverService> m_rollover;
    std::unique_ptr<MeetingNotesStore> m_meetings;
    QTimer* m_pollTimer = nullptr;
    int m_pollsRunning = 0;
    // Set while a poll closes a turned-over day; later polls skip that step meanwhile.
    bool m_rolloverStepRunning = false;
    std::shared_ptr<MemoryToolExecutor> m_toolExecutor;
    std::shared_ptr<LLMProvider> m_mainProviderOverride;

    int m_turnsSinceExtraction = 0;
    std::optional<QUuid> m_lastExtractedMessageID;
    // Set while an extraction window is being sent, so an overlapping call does not send it again.
    bool m_extractionInFlight = false;

    // The published state, at its initial values until the first refresh.
    VovSettings m_settingsSnapshot;
    bool m_isPaused = false;
    std::optional<ActivitySession> m_currentSession;
    QList<ActivitySession> m_recentSessions;
    QList<AccountabilityRule> m_ruleList;
    QList<RuleProposal> m_pendingProposals;
    QList<MemoryNote> m_memoryNotes;
    QList<PatternNote> m_memoryPatterns;
    int m_memoryTokenEstimate = 0;
    bool m_screenCaptureGranted = false;
    bool m_accessibilityGranted = false;
    DiagnosticsInfo m_diagnostics = DiagnosticsInfo::placeholder();
    std::optional<DailySession> m_activeDailySession;
    std::optional<DailySession> m_previousDailySession;
    QList<TOCEntry> m_tocEntries;
    QList<ReferenceSectionMeta> m_proposedSections;
    QList<DatedObservation> m_recentObservations;
    QList<PeriodSummary> m_dailySummaries;
    QList<PeriodSummary> m_weeklySummaries;
    CanvasSyncState m_canvasStatus;
    ClassroomSyncState m_classroomStatus;
    CalendarSyncState m_calendarStatus;
    AuthState m_authStatus;
    PermissionState m_calendarPermission = kInitialPermission;
    PermissionState m_remindersPermission = kInitialPermission;
    QList<MeetingRecord> m_meetingRecords;
    QString m_memeLibrarySummary;
    bool m_memeCheckRunning = false;

    std::optional<PendingModeRevert> m_modeRevert;
    std::unique_ptr<ScheduledCall> m_modeRevertTask;

    // ==== applying the model's actions: the write gate, performing writes, the proposal card
    // buttons and forget requests (VovCoordinatorActions.cpp, VovCoordinatorWrites.cpp,
    // VovCoordinatorForget.cpp) ====
public:
    MemoryStore& memory() const { return *m_memory; }
    ReferenceMemoryStore& reference() const { return *m_reference; }

    // The actions of one finished reply, in the order they are applied: changes of the mascot
    // first, every other action after them, each group in the order given.
    static QList<RurezAction> orderedForApplication(QList<RurezAction> actions);
    // Passes each proposal to the write gate and switches temporary modes, one action at a time,
    // then refreshes.
    QCoro::Task<void> apply(QList<RurezAction> actions);

    // The proposal card buttons, by proposal id; each ends with a refresh.
    QCoro::Task<void> confirmProposal(QString proposalId);
    // Stops asking for changes of the proposal's kind, then confirms it.
    QCoro::Task<void> allowAlwaysProposal(QString proposalId);
    void rejectProposal(const QString& proposalId);
    // Changes the settings (which saves them) and refreshes.
    void updateSettings(const std::function<void(VovSettings&)>& change);

private:
    // Refuses, queues, or performs at once one change the model asked for, as the write gate decides
    // against the settings of this moment.
    QCoro::Task<void> handleWrite(RuleProposal proposal);
    // Queues the proposal with a chat note, unless one already stands for its proposal id.
    void queueProposal(const RuleProposal& proposal);
    // Carries out a write the user allows without asking, through the proposal ledger.
    QCoro::Task<void> performAllowedWrite(RuleProposal proposal);
    // Carries out one write proposal and tells its result; returns an id for the ledger. Throws
    // WriteError or the calendar store's error.
    QCoro::Task<QUuid> performWrite(RuleProposal proposal);
    // The forget proposal described as what it will delete, or nothing after telling the refusal.
    std::optional<RuleProposal> resolveForget(const RuleProposal& proposal);
    QString executeForget(const ProposedForget& forget);

    std::unique_ptr<MemoryStore> m_memory;
    std::shared_ptr<ReferenceMemoryStore> m_reference;
    std::unique_ptr<CanvasService> m_canvas;
    std::unique_ptr<GoogleClassroomService> m_classroom;
    std::shared_ptr<CalendarService> m_calendar;
    // ==== end of applying the model's actions ====

    // ==== the meme library and community operations (VovCoordinatorMemeLibrary.cpp): each one
    // that changes the library publishes its summary once it succeeded ====
public:
    MemeCommunityService& memeCommunity() const { return *m_memeCommunity; }
    MemeFolderSyncService& memeSync() const { return *m_memeSync; }
    MemeOperations& memeOperations() const { return *m_memeOperations; }

    QCoro::Task<void> reloadMemeLibrary();
    QList<MemeManifestEntry> memeUserEntries() const;
    QList<MemeFolder> memeFolders() const;
    QList<MemeManifestEntry> memeFolderEntries(const QString& folderID) const;
    QCoro::Task<MemeLibrary::ImportResult>
    importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder);
    QCoro::Task<void> setMemeTag(QString file, MemeEmotion emotion, bool enabled, QString folder);
    QCoro::Task<void> setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> deleteMeme(QString file, QString folder);
    QCoro::Task<QString> createMemeFolder(QString name);
    QCoro::Task<QString> renameMemeFolder(QString folderID, QString newName);
    QCoro::Task<void> deleteMemeFolder(QString folderID);
    QCoro::Task<void> setMemeFolderEnabled(QString folderID, bool enabled);
    QCoro::Task<void> moveMeme(QString memeID, QString from, QString toFolder);
    QCoro::Task<void> exportMemePack(QString destination);
    QCoro::Task<MemeLibrary::ImportResult> importMemePack(QString archive);
    // The community catalogue, from the cache when the backend cannot be reached.
    QCoro::Task<QList<CommunityFolder>> communityMemeFolders();
    QStringList communitySubscriptions() const;
    QCoro::Task<void> refreshCommunityMemes();
    QCoro::Task<void> subscribeToCommunityFolder(QString name);
    QCoro::Task<void> unsubscribeFromCommunityFolder(QString folderID);
    QCoro::Task<MemePackSubmissionAck> submitMemeFolderToCommunity(QString folderID, QString name,
                                                                   std::optional<QString> note);
    QCoro::Task<MemeSubmissionsMine> myMemeSubmissions();

private:
    std::unique_ptr<MemeCommunityService> m_memeCommunity;
    std::unique_ptr<MemeFolderSyncService> m_memeSync;
    std::unique_ptr<MemeOperations> m_memeOperations;
    // ==== end of the meme operations ====

    // ==== cloud sync of the data files (VovCoordinatorSync.cpp) ====
public:
    SyncService& cloudSync() const { return *m_sync; }
    // The cloud sync's last outcome, as of the last refresh.
    const SyncState& cloudSyncStatus() const { return m_cloudSyncStatus; }
    // The poll's sync step: while cloud sync is on and its interval has passed, mirrors the data
    // files with the signed-in account, then backs up the meme folders. Without an account session
    // it does nothing; a tick that is not due reads the settings and nothing else. Never throws.
    QCoro::Task<void> syncTick(QDateTime now);
    // The settings page's manual sync: mirrors the data files at once and tells how it went.
    QCoro::Task<QString> syncNow();
    // Forgets the staged downloads of the memory files, so deleted memory does not come back at
    // the next launch; a step of deleting all memory.
    void clearPendingMemoryPulls();
    // The memory files whose staged downloads deleting all memory drops, in this order.
    static const QStringList& memoryFileNames();

Q_SIGNALS:
    void cloudSyncStatusChanged();

private:
    // The signed-in account's session, or nothing without one.
    QCoro::Task<std::optional<SyncCredential>> syncCredential();
    void publishCloudSyncStatus();

    std::unique_ptr<SyncService> m_sync;
    SyncState m_cloudSyncStatus;
    // Set while a tick's sync (the files, then the meme folders) runs.
    bool m_syncTickRunning = false;
    // ==== end of cloud sync ====

    // ==== proactive check-ins: the rule and deadline check-ins, the daily briefing and the
    // situation they and the chat read (VovCoordinatorCheckIns.cpp) ====
public:
    // The log of proactive messages and the rules' firing history.
    InterventionService& interventions() const { return *m_interventions; }
    // The five newest proactive messages, newest first.
    const QList<InterventionRecord>& recentInterventions() const { return m_recentInterventions; }

    // The text of an accountability check-in for a rule that fired after `durationSeconds` in the
    // open application. Throws LLMError without a main model, or the model's error.
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double durationSeconds);
    // Records the day's briefing when one is due; each opening of the chat panel asks. Never throws.
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now);
    // At most one reminder of the soonest unreminded deadline of each school; for the integration
    // ticks. Never throws.
    QCoro::Task<void> checkDeadlineReminder(QDateTime now);
    QCoro::Task<void> checkClassroomDeadlineReminder(QDateTime now);

Q_SIGNALS:
    void recentInterventionsChanged();

private:
    // Builds the log, the composer, the recorder, the check-ins and the situation builder.
    void buildCheckIns();
    ProactiveSources proactiveSources();
    // The poll's accountability check-ins, right after the activity sample.
    QCoro::Task<void> runRuleCheckIns(QDateTime now);

    std::unique_ptr<InterventionService> m_interventions;
    std::unique_ptr<ProactiveComposer> m_composer;
    std::unique_ptr<CheckInRecorder> m_checkInRecorder;
    std::unique_ptr<RuleCheckIns> m_ruleCheckIns;
    std::unique_ptr<DeadlineCheckIns> m_deadlineCheckIns;
    std::unique_ptr<DailyBriefing> m_briefing;
    std::unique_ptr<SituationBuilder> m_situationBuilder;
    QList<InterventionRecord> m_recentInterventions;
    // ==== end of proactive check-ins ====

    // ==== the user's commands on rules, memory, sessions and setup flags
    // (VovCoordinatorCommands.cpp): each one that changes something ends with a refresh; none
    // throws or answers with a status, the stores log their own failures ====
public:
    // The export's observations block holds this many of the newest observations.
    static constexpr int kExportedObservationCount = 200;
    // Between the blocks of the memory export: the hyphens on a line of their own.
    static inline const QString kExportBlockSeparator = QStringLiteral("\n\n---\n\n");

    // Replaces the stored rule with the same id in place (stamped as updated now), else appends it.
    QCoro::Task<void> saveRule(AccountabilityRule rule);
    // Removes every rule with the id; rules.json is written even when none matched.
    QCoro::Task<void> deleteRule(QUuid id);
    QCoro::Task<void> setRuleEnabled(bool enabled, QUuid id);
    QCoro::Task<void> deleteNote(QUuid id);
    // A blank text or an unknown id changes nothing.
    QCoro::Task<void> correctNote(QUuid id, QString newText);
    // Empties the memory stores, the chat and the meeting notes, deletes the day chat archives and
    // intent.json, drops the staged downloads of those files, opens today's session afresh and
    // empties the chat panel. Rules, settings, activity and the intervention log stay. Work that
    // read memory before the wipe and is still waiting on the model stores nothing when it returns.
    QCoro::Task<void> deleteAllMemory();
    // The memory block, the reference table of contents and the 200 newest observations, blocks
    // joined by the separator above; times in UTC.
    QCoro::Task<QString> exportMemoryText();
    // Empties the activity history and the open application session.
    QCoro::Task<void> deleteActivityHistory();
    // Hands the pending turns to the librarian, then closes the open day session (whatever the day
    // or the time idle) and reloads the chat panel.
    QCoro::Task<void> startNewSession();
    QCoro::Task<void> deleteObservation(QUuid id);
    QCoro::Task<void> deleteReferenceItem(QUuid id);
    QCoro::Task<void> confirmSection(QString path);
    // Removes a proposed section with its items; a built-in section stays.
    QCoro::Task<void> rejectSection(QString path);
    // Reads only: no refresh. None for an unknown path.
    QCoro::Task<std::optional<ReferenceSection>> readReferenceSection(QString path);
    // The summary with its dailies and observations; none for an unknown id or any other failure.
    QCoro::Task<std::optional<ExpandedPeriod>> expandPeriod(QUuid id);
    // Records the outcome on the log entry (when there is one) and always as an observation
    // "Proactive message <outcome>[: <response>]" linked to the active session.
    QCoro::Task<void> recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                std::optional<QString> userResponse);
    // Asks the desktop for screen recording; whatever the answer, remembers that it asked.
    QCoro::Task<void> requestScreenCapturePermission();
    // The setup assistant is done (finished or skipped).
    QCoro::Task<void> markOnboardingComplete();
    // Raised by deleteAllMemory before its first step; memory work compares it before storing.
    quint64 wipeGeneration() const { return m_wipeGeneration; }

private:
    // Deletes the day chat archives ("chat-*.json") and intent.json from the data folder, by name
    // and in it only: a link so named goes itself, a folder so named is logged and stays.
    void deleteMemoryFilesFromDisk();

    quint64 m_wipeGeneration = 0;
    // ==== end of the user's commands ====

    // ==== meme reactions: the classifier after each reply and the mascot's hook
    // (VovCoordinatorMemes.cpp) ====
public:
    MemeClassifierService& memeClassifier() const { return *m_memeClassifier; }
    // Shows a reaction's meme in place of the mascot; set by the app shell. Unset: reactions are
    // still judged, and nothing shows.
    std::function<void(const MemeReaction&)> onMemeReaction;
    // The classifier's last outcome and its time of day, "reacted "amused" (0.82) with cat.gif ·
    // 10:00 AM"; none until a chat turn reached the classifier.
    const std::optional<QString>& memeLastOutcome() const { return m_memeLastOutcome; }
    // The user message a reaction answers: the newest history message must be an assistant reply,
    // paired with the newest user message before it (assistant and system messages between are
    // skipped). None when either is missing.
    static std::optional<std::pair<ChatMessage, ChatMessage>> memeExchange(const QList<ChatMessage>& history);

Q_SIGNALS:
    void memeLastOutcomeChanged();

private:
    // The end-of-turn meme reaction: the newest exchange goes to the classifier, whose outcome is
    // published with its time. Never fails.
    QCoro::Task<void> reactWithMemeIfAppropriate();
    // Installs the classifier's collaborators, each holding this coordinator weakly.
    void wireMemeClassifier();

    std::unique_ptr<MemeClassifierService> m_memeClassifier;
    std::optional<QString> m_memeLastOutcome;
    // ==== end of meme reactions ====

    // ==== meeting notes: recording a meeting, following it and showing its notes
    // (VovCoordinatorMeetings.cpp) ====
public:
    // While a meeting is followed, its progress is republished this often.
    static constexpr int kNotesProgressIntervalMs = 1000;

    NoteTakerService& noteTaker() const { return *m_noteTaker; }
    // The notes backend of the deployment, with the account's session while signed in; none when
    // the deployment's backend base URL is not an http(s) URL with a host.
    QCoro::Task<std::optional<NotesBackendConfig>> makeNotesBackendConfig();
    static std::optional<QUrl> notesBackendURL(const QString& backendBaseUrl);

    // Starts recording the target's window (or keeps the meeting already recording), drops the
    // card of an earlier meeting and follows the progress every second. Throws
    // MeetingCaptureError, or NoteTakerError::notConfigured without a notes backend, with nothing
    // published.
    void startMeetingNotes(CaptureTarget target);
    // Ends the recording: kept, its notes are made (this waits for the backend) and shown as the
    // completed meeting when they are done; discarded, nothing more is sent and its record goes.
    QCoro::Task<void> stopMeetingNotes(bool discard);
    void resumeMeetingNotes();
    void refreshNotesProgress();
    void refreshMeetingTargetAvailability();
    void refreshMeetingsList();
    void dismissCompletedMeeting();

    const NoteTakerProgress& notesProgress() const { return m_notesProgress; }
    const std::optional<MeetingRecord>& completedMeeting() const { return m_completedMeeting; }
    const QMap<CaptureTarget, bool>& meetingTargetAvailability() const { return m_meetingTargetAvailability; }
    bool notesBackendAvailable() const { return m_notesBackendAvailable; }
    // Whether the progress is being republished every second.
    bool isFollowingNotesProgress() const;

Q_SIGNALS:
    void notesProgressChanged();
    void completedMeetingChanged();
    void meetingTargetAvailabilityChanged();
    void notesBackendAvailableChanged();

private:
    void setUpMeetingNotes(std::shared_ptr<WindowStreaming> windowStreaming);
    void publishNotesBackendAvailability();
    static QCoro::Task<std::optional<NotesBackendConfig>> notesBackendConfigOf(QPointer<VovCoordinator> self);

    NoteTakerProgress m_notesProgress;
    std::optional<MeetingRecord> m_completedMeeting;
    QMap<CaptureTarget, bool> m_meetingTargetAvailability;
    bool m_notesBackendAvailable = false;
    QTimer* m_notesProgressTimer = nullptr;
    std::shared_ptr<WindowStreaming> m_windowStreaming;
    SystemMonotonicClock m_monotonicClock;
    // After the window source and the clocks it records with, so it goes first: destroying it
    // ends a running capture.
    std::unique_ptr<NoteTakerService> m_noteTaker;
    // ==== end of meeting notes ====

    // ==== the user's mode and observation pause (VovCoordinatorModes.cpp) and the account's
    // sign-in, refresh and sign-out (VovCoordinatorAccount.cpp); each change ends with a refresh ====
public:
    // Makes `mode` the permanent mode: the pending revert is cancelled before the write, and the
    // mode is written with no revert time even when it is the current one.
    void setMode(CoachMode mode);
    // With a time, paused until then (a time already past is stored and pauses nothing); without
    // one, paused until resumed. Either kind clears the other's field.
    void pauseObservation(const std::optional<QDateTime>& until);
    // Ends any pause; written even when nothing was paused.
    void resumeObservation();

    // Trades the code of a hand-off URL, with the state of the sign-in this app started, for a
    // session; one line for the user on how it went.
    QCoro::Task<QString> handleAuthHandoff(QString code, QString state);
    // The start-up check of a stored session against the backend; publishes the account.
    QCoro::Task<void> refreshAccountStatus();
    // Opens the web sign-in page for one sign-in (a fresh state and proof key) in the browser.
    // When there is nothing to open (no backend in this build) it says so, for the screen to show.
    std::optional<QString> openSignIn();
    // Ends the session here, and on the backend when it answers; always "signed out".
    QCoro::Task<QString> signOutAccount();

private:
    void publishAuthStatus();
    // ==== end of mode, pause and account ====

    // ==== diagnostics: the record the diagnostics page shows, rebuilt as the last step of every
    // refresh (VovCoordinatorDiagnostics.cpp) ====
public:
    // The newest proactive message is shown up to this many characters, each latest summary up to
    // this many.
    static constexpr int kDiagnosticsInterventionCharacters = 120;
    static constexpr int kDiagnosticsSummaryCharacters = 80;
    // Whether a diagnostics record is being built. Refreshes that come meanwhile are folded into one
    // more build, for the latest of their times, once it is done.
    bool isBuildingDiagnostics() const { return m_diagnosticsBuilding; }

private:
    // How a build learns which tokens exist: a refresh asks the keyring afresh; the poll goes by
    // the last answer (the keyring answers over D-Bus, and a locked one may prompt), and asks only
    // when there is none yet.
    enum class TokenRead { fresh, lastKnown };
    // Which of the three tokens the keyring (or the environment) held at the last read.
    struct TokensPresent {
        bool canvas = false;
        bool classroom = false;
        bool session = false;
    };

    void rebuildDiagnostics(const QDateTime& now, TokenRead tokens = TokenRead::fresh);
    QCoro::Task<void> runDiagnosticsBuilds(QDateTime now, TokenRead tokens);
    // Reads every owner, the keyring's three tokens at once when it asks them, and writes each
    // field's text; changes nothing but the tokens it learnt of, and never throws.
    QCoro::Task<DiagnosticsInfo> buildDiagnostics(QDateTime now, TokenRead tokens);

    bool m_diagnosticsBuilding = false;
    std::optional<QDateTime> m_diagnosticsPendingAt;
    // Whether a build folded into the pending one asked the keyring afresh.
    bool m_diagnosticsPendingFresh = false;
    std::optional<TokensPresent> m_diagnosticsTokens;
    // ==== end of diagnostics ====

    // ==== the school and calendar integrations on schedule and on demand: the poll's Canvas,
    // Classroom and calendar ticks, the settings pages' manual syncs, token saves and access
    // requests (VovCoordinatorIntegrations.cpp) ====
public:
    // Every token, the base URLs and the environment are read afresh at each run, at the step
    // that uses them: the keyring answers over D-Bus and the poll runs all day.
    //
    // One Canvas sync now, whatever the settings say: "synced <n> courses, <m> deadlines" or the
    // failure's description, then a refresh; "no Canvas token — paste one above first" at once
    // without a token. A sync of Canvas already running is waited for, so the text tells of this
    // one. Nothing is logged.
    QCoro::Task<QString> syncCanvasNow();
    // Stores the token exactly as typed; an empty text removes it. Then refreshes.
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

    // The poll's steps, after the expiry pruning and in this order. Each works on one copy of the
    // settings and never throws; a failed sync is logged. The school ticks run their deadline
    // check-in on every poll whatever the sync did, then publish the service's state.
    QCoro::Task<void> canvasTick(QDateTime now);
    QCoro::Task<void> classroomTick(QDateTime now);
    QCoro::Task<void> calendarTick(QDateTime now);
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

    IntegrationSyncGate m_canvasGate;
    IntegrationSyncGate m_classroomGate;
    IntegrationSyncGate m_calendarGate;
    // ==== end of the integrations ====

    // Declared last, so it goes first: a turn still running then finds its service gone.
    std::unique_ptr<ChatService> m_chat;
};

} // namespace wobblefen
