#pragma once

#include "account/SignInOpening.h"
#include "account/SyncState.h"
#include "actions/RurezAction.h"
#include "chat/ChatEnvironment.h"
#include "coordinator/CoordinatorServices.h"
#include "coordinator/DiagnosticsInfo.h"
#include "coordinator/PublishedState.h"
#include "coordinator/VovCoordinatorDependencies.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/SchoolSyncState.h"
#include "llm/ProviderRouting.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"
#include "memes/MemeOperations.h"
#include "memory/ExpandedPeriod.h"
#include "memory/MigrationReport.h"
#include "memory/ReferenceSection.h"
#include "notes/NoteTakerProgress.h"
#include "notes/NotesBackendConfig.h"
#include "platform/PermissionState.h"
#include "records/CoachMode.h"
#include "records/InterventionOutcome.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QTimer;

namespace wobblefen {

class ChatService;
class CheckInOperations;
class CloudSyncOperations;
class DiagnosticsOperations;
class IntegrationOperations;
class MeetingNotesControl;
class ModeOperations;
class UserCommands;
struct ChatMessage;
struct CoordinatorClosures;
struct MemeReaction;

// The composition root: builds and owns every store and service for the life of the process and is
// the chat engine's environment; keeps the start-up task, the poll loop, the published state, the
// model lanes, the chat wiring, the end-of-turn bookkeeping, the account and the model's actions.
// Each operation family is a class built here (docs/ARCHITECTURE.md). GUI-thread object.
class VovCoordinator final : public QObject, public ChatEnvironment {
    Q_OBJECT
public:
    // What of the companion's own identity changed.
    enum class SelfIdentityChange { form, colorScheme, persona };

    static constexpr int kPollIntervalMs = 20000;
    // The least time a poll leaves the desktop to answer its activity questions.
    static constexpr int kSampleSlackMs = 100;

    // Empty `dataDirectory`: the default folder, after moving the legacy folder and keyring items.
    explicit VovCoordinator(const QString& dataDirectory, VovCoordinatorDependencies dependencies = {},
                            QObject* parent = nullptr);
    ~VovCoordinator() override;

    // ---- the stores and services ----
    const QString& dataDirectory() const { return m_dataDirectory; }
    const Clock& clock() const { return *m_clock; }
    SettingsStore& settings() const { return *m_services.settings; }
    ProposalManager& proposals() const { return *m_services.proposals; }
    // Read-only: the chat service is the history's one writer.
    const ChatHistoryStore& history() const { return *m_services.history; }
    ChatService& chat() const { return *m_chat; }
    DailySessionStore& sessions() const { return *m_services.sessions; }
    ObservationStore& observations() const { return *m_services.observations; }
    RuleStore& rules() const { return *m_services.rules; }
    MemoryStore& memory() const { return *m_services.memory; }
    ReferenceMemoryStore& reference() const { return *m_services.reference; }
    CalendarService& calendar() const { return *m_services.calendar; }
    CanvasService& canvas() const { return *m_services.canvas; }
    GoogleClassroomService& classroom() const { return *m_services.classroom; }
    UsageCounter& usage() const { return *m_services.usage; }
    PeriodSummaryStore& summaries() const { return *m_services.summaries; }
    LibrarianService& librarian() const { return *m_services.librarian; }
    AuthService& auth() const { return *m_services.auth; }
    NativeMemoryRetrieval& retrieval() const { return *m_services.retrieval; }
    SessionRolloverService& rollover() const { return *m_services.rollover; }
    // The retrieval over the live situation, once the services are wired.
    const std::shared_ptr<NativeMemoryRetrieval>& liveRetrieval() const { return m_services.liveRetrieval; }
    MemoryToolExecutor& memoryTools() const { return *m_services.toolExecutor; }
    ActivityTracker& activity() const { return *m_services.activity; }
    PermissionProviding& permissions() const { return *m_services.permissions; }
    MemeLibrary& memeLibrary() const { return *m_services.memeLibrary; }
    MemeClassifierService& memeClassifier() const { return *m_services.memeClassifier; }
    MemeCommunityService& memeCommunity() const { return *m_services.memeCommunity; }
    MemeFolderSyncService& memeSync() const { return *m_services.memeSync; }
    // The meme library and community operations the meme views call.
    MemeOperations& memeOperations() const { return *m_services.memeOperations; }
    SyncService& cloudSync() const { return *m_services.sync; }
    InterventionService& interventions() const { return *m_services.interventions; }
    MeetingNotesStore& meetings() const { return *m_services.meetings; }
    NoteTakerService& noteTaker() const { return *m_services.noteTaker; }
    // Shared by the services; a view's request that must outlive the view uses it too.
    QNetworkAccessManager& network() const { return *m_services.network; }
    const MigrationReport& migrationReport() const { return m_migrationReport; }

    // ---- model lanes, built afresh at every call (VovCoordinatorLanes.cpp) ----
    // The managed backend's configuration of one lane, or none when the lane is unavailable.
    QCoro::Task<std::optional<LLMConfiguration>> managedConfiguration(ProviderRouting::Lane lane);
    QCoro::Task<std::shared_ptr<LLMProvider>> makeMainProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeVisionProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeLibrarianProvider();
    QCoro::Task<std::shared_ptr<LLMProvider>> makeMemeProvider();
    // The deployment's notes backend (an http(s) URL with a host) and the account's session.
    QCoro::Task<std::optional<NotesBackendConfig>> makeNotesBackendConfig();
    static std::optional<QUrl> notesBackendURL(const QString& backendBaseUrl);
    // When set, the main lane uses this provider as it is.
    void setMainProviderOverride(std::shared_ptr<LLMProvider> provider) {
        m_mainProviderOverride = std::move(provider);
    }
    Environment environment() const;

    // ---- heartbeat (VovCoordinatorPoll.cpp) and wiring (VovCoordinatorWiring.cpp) ----
    // Arms the poll timer (replacing its schedule) and runs the start-up task.
    void start();
    // Restores state, wires the services, closes a day left over and polls once.
    QCoro::Task<void> runStartUp();
    // Rollover, activity sample, rule check-ins, expiry, integration and sync ticks, refresh.
    QCoro::Task<void> pollOnce(QDateTime now);
    // Whether any poll is still running; several may, each past the slow steps an earlier one holds.
    bool isPolling() const { return m_pollsRunning > 0; }
    // Installs in the services the closures that reach back into this coordinator.
    QCoro::Task<void> wireAsyncServices();
    // "<app> <minutes> min; …" for the six applications used longest in sessions started then.
    QCoro::Task<QString> activitySummary(QDateTime from, QDateTime to);
    static QString activityText(const QList<ActivitySession>& sessions, const QDateTime& from,
                                const QDateTime& to);
    // The closures wiring installs, over a weak hold of `coordinator`.
    static CoordinatorClosures closures(QPointer<VovCoordinator> coordinator);
    // One line per rule: "- <name>: enabled|disabled, threshold <n> min, cooldown <n> min".
    static QString rulesText(const QList<AccountabilityRule>& rules);

    // ---- end-of-turn bookkeeping (VovCoordinatorTurns.cpp, VovCoordinatorMemes.cpp) ----
    // Counts the turn, extracts every 14th, cleans memory up, reacts with a meme, then refreshes.
    QCoro::Task<void> afterChatTurn();
    // Hands the messages not extracted yet to the librarian; also called before a day rollover.
    QCoro::Task<void> extractPendingTurns();
    int turnsSinceExtraction() const { return m_turnsSinceExtraction; }
    const std::optional<QUuid>& lastExtractedMessageID() const { return m_lastExtractedMessageID; }
    // The newest history message as an assistant reply, with the newest user message before it.
    static std::optional<std::pair<ChatMessage, ChatMessage>> memeExchange(const QList<ChatMessage>& history);

    // ---- published state (VovCoordinatorRefresh.cpp); each signals only when a refresh changed it ----
    const VovSettings& settingsSnapshot() const { return m_published.settingsSnapshot; }
    bool isPaused() const { return m_published.isPaused; }
    const std::optional<ActivitySession>& currentSession() const { return m_published.currentSession; }
    const QList<ActivitySession>& recentSessions() const { return m_published.recentSessions; }
    const QList<AccountabilityRule>& ruleList() const { return m_published.ruleList; }
    const QList<RuleProposal>& pendingProposals() const { return m_published.pendingProposals; }
    const QList<InterventionRecord>& recentInterventions() const { return m_published.recentInterventions; }
    const QList<MemoryNote>& memoryNotes() const { return m_published.memoryNotes; }
    const QList<PatternNote>& memoryPatterns() const { return m_published.memoryPatterns; }
    int memoryTokenEstimate() const { return m_published.memoryTokenEstimate; }
    bool screenCaptureGranted() const { return m_published.screenCaptureGranted; }
    bool accessibilityGranted() const { return m_published.accessibilityGranted; }
    const std::optional<DailySession>& activeDailySession() const { return m_published.activeDailySession; }
    const std::optional<DailySession>& previousDailySession() const {
        return m_published.previousDailySession;
    }
    const QList<TOCEntry>& tocEntries() const { return m_published.tocEntries; }
    const QList<ReferenceSectionMeta>& proposedSections() const { return m_published.proposedSections; }
    const QList<DatedObservation>& recentObservations() const { return m_published.recentObservations; }
    const QList<PeriodSummary>& dailySummaries() const { return m_published.dailySummaries; }
    const QList<PeriodSummary>& weeklySummaries() const { return m_published.weeklySummaries; }
    const AuthState& authStatus() const { return m_published.authStatus; }
    // The classifier's last outcome with its time of day; none until a turn reached it.
    const std::optional<QString>& memeLastOutcome() const { return m_published.memeLastOutcome; }
    // Kept by the families that write them (VovCoordinatorOperations.cpp).
    const CanvasSyncState& canvasStatus() const;
    const ClassroomSyncState& classroomStatus() const;
    const CalendarSyncState& calendarStatus() const;
    PermissionState calendarPermission() const;
    PermissionState remindersPermission() const;
    const SyncState& cloudSyncStatus() const;
    const QList<MeetingRecord>& meetingRecords() const;
    const NoteTakerProgress& notesProgress() const;
    const std::optional<MeetingRecord>& completedMeeting() const;
    const QMap<CaptureTarget, bool>& meetingTargetAvailability() const;
    bool notesBackendAvailable() const;
    bool isFollowingNotesProgress() const;
    const QString& memeLibrarySummary() const;
    void setMemeLibrarySummary(const QString& summary);
    const DiagnosticsInfo& diagnostics() const;
    bool isBuildingDiagnostics() const;
    // Republishes, judging the pause against `now`; the meme library's check ends in the background.
    void refresh(const QDateTime& now);
    void refresh();

    // ---- the app shell's hooks, set at launch; one left unset is skipped ----
    std::function<void(QString)> onInterventionFired;
    std::function<void()> onOpenChatRequested;
    // Unset: reactions are still judged, and nothing shows.
    std::function<void(const MemeReaction&)> onMemeReaction;

    // ---- notes in chat and memory (VovCoordinatorNotes.cpp) ----
    // An assistant message in the chat only.
    void noteProposalState(const QString& text);
    // An observation linked to the active session, and the same message in the chat.
    void noteWriteResult(const QString& text, const QStringList& tags);
    static QString selfChangeNote(SelfIdentityChange change, const QString& oldValue,
                                  const QString& newValue);
    // The note for a settings change just made; nothing when the identity stayed as it was.
    std::optional<QString> selfIdentityNote(const QString& key, const VovSettings& before) const;
    void noteSelfChange(SelfIdentityChange change, const QString& oldValue, const QString& newValue);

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
    std::optional<RuleProposal::Status> earlierAnswer(const RuleProposal& proposal) const override;
    QCoro::Task<void> turnCompleted() override;
    QCoro::Task<void> requestScreenPermission() override;
    bool offersSignIn() const override;

    // ---- the account (VovCoordinatorAccount.cpp); each change ends with a refresh ----
    // Trades a hand-off URL's code, with this app's sign-in state, for a session; a line on how it went.
    QCoro::Task<QString> handleAuthHandoff(QString code, QString state);
    // The start-up check of a stored session against the backend.
    QCoro::Task<void> refreshAccountStatus();
    // Opens the web sign-in page, for one sign-in, in the desktop's browser. Says so when there is
    // nothing to open (no backend), and gives the page to open by hand when no browser could be.
    SignInOpening openSignIn();
    // Ends the session here, and on the backend when it answers; always "signed out".
    QCoro::Task<QString> signOutAccount();

    // ---- the model's actions: write gate, writes, proposal buttons, forget requests (…Apply.cpp) ----
    // Mascot changes first, every other action after them, each group in the order given.
    static QList<RurezAction> orderedForApplication(QList<RurezAction> actions);
    // Gates each proposal and switches temporary modes, one action at a time, then refreshes.
    QCoro::Task<void> apply(QList<RurezAction> actions);
    // The proposal card buttons, by proposal id; each ends with a refresh.
    QCoro::Task<void> confirmProposal(QString proposalId);
    QCoro::Task<void> allowAlwaysProposal(QString proposalId);
    void rejectProposal(const QString& proposalId);
    // Changes the settings (which saves them) and refreshes.
    void updateSettings(const std::function<void(VovSettings&)>& change);

    // ---- the families' operations, forwards told in each family's header (…Operations.cpp) ----
    // CheckInOperations: the situation every chat turn is given, and the check-ins.
    QCoro::Task<SituationSnapshot> buildSituation();
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double durationSeconds);
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now);
    QCoro::Task<void> checkDeadlineReminder(QDateTime now);
    QCoro::Task<void> checkClassroomDeadlineReminder(QDateTime now);
    // ModeOperations.
    void setMode(CoachMode mode);
    void pauseObservation(const std::optional<QDateTime>& until);
    void resumeObservation();
    void setTemporaryMode(CoachMode mode, qint64 minutes);
    void restoreTemporaryModeRevert(const QDateTime& now);
    void cancelModeRevert();
    // IntegrationOperations.
    QCoro::Task<QString> syncCanvasNow();
    QCoro::Task<void> saveCanvasAPIToken(QString token);
    QCoro::Task<QString> syncClassroomNow();
    QCoro::Task<void> saveClassroomAccessToken(QString token);
    QCoro::Task<void> requestCalendarAccess();
    QCoro::Task<void> requestRemindersAccess();
    static QString noCanvasTokenText();
    static QString noClassroomAccessText();
    bool isCanvasSyncRunning() const;
    bool isClassroomSyncRunning() const;
    // CloudSyncOperations.
    QCoro::Task<void> syncTick(QDateTime now);
    QCoro::Task<QString> syncNow();
    // MeetingNotesControl.
    void startMeetingNotes(CaptureTarget target);
    QCoro::Task<void> stopMeetingNotes(bool discard);
    void resumeMeetingNotes();
    void refreshNotesProgress();
    void refreshMeetingTargetAvailability();
    void refreshMeetingsList();
    void dismissCompletedMeeting();
    // MemeOperations, with the clock's time where it takes one.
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
    QCoro::Task<QList<CommunityFolder>> communityMemeFolders();
    QStringList communitySubscriptions() const;
    QCoro::Task<void> refreshCommunityMemes();
    QCoro::Task<void> subscribeToCommunityFolder(QString name);
    QCoro::Task<void> unsubscribeFromCommunityFolder(QString folderID);
    QCoro::Task<MemePackSubmissionAck> submitMemeFolderToCommunity(QString folderID, QString name,
                                                                   std::optional<QString> note);
    QCoro::Task<MemeSubmissionsMine> myMemeSubmissions();
    // UserCommands.
    QCoro::Task<void> saveRule(AccountabilityRule rule);
    QCoro::Task<void> deleteRule(QUuid id);
    QCoro::Task<void> setRuleEnabled(bool enabled, QUuid id);
    QCoro::Task<void> deleteNote(QUuid id);
    QCoro::Task<void> correctNote(QUuid id, QString newText);
    QCoro::Task<void> deleteAllMemory();
    QCoro::Task<QString> exportMemoryText();
    QCoro::Task<void> deleteActivityHistory();
    QCoro::Task<void> startNewSession();
    QCoro::Task<void> deleteObservation(QUuid id);
    QCoro::Task<void> deleteReferenceItem(QUuid id);
    QCoro::Task<void> confirmSection(QString path);
    QCoro::Task<void> rejectSection(QString path);
    QCoro::Task<std::optional<ReferenceSection>> readReferenceSection(QString path);
    QCoro::Task<std::optional<ExpandedPeriod>> expandPeriod(QUuid id);
    QCoro::Task<void> recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                std::optional<QString> userResponse);
    QCoro::Task<void> requestScreenCapturePermission();
    QCoro::Task<void> markOnboardingComplete();
    void clearPendingMemoryPulls();
    static const QStringList& memoryFileNames();
    quint64 wipeGeneration() const;

Q_SIGNALS:
    void settingsSnapshotChanged();
    void isPausedChanged();
    void currentSessionChanged();
    void recentSessionsChanged();
    void ruleListChanged();
    void pendingProposalsChanged();
    void recentInterventionsChanged();
    void memoryNotesChanged();
    void memoryPatternsChanged();
    void memoryTokenEstimateChanged();
    // screenCaptureGranted or accessibilityGranted.
    void capturePermissionsChanged();
    void diagnosticsChanged();
    // activeDailySession or previousDailySession.
    void dailySessionsChanged();
    // tocEntries or proposedSections.
    void referenceSectionsChanged();
    void recentObservationsChanged();
    // dailySummaries or weeklySummaries.
    void periodSummariesChanged();
    // calendarStatus, calendarPermission or remindersPermission.
    void calendarStateChanged();
    // canvasStatus or classroomStatus.
    void schoolStateChanged();
    void cloudSyncStatusChanged();
    void authStatusChanged();
    void meetingRecordsChanged();
    void memeLibrarySummaryChanged();
    void memeLastOutcomeChanged();
    void notesProgressChanged();
    void completedMeetingChanged();
    void meetingTargetAvailabilityChanged();
    void notesBackendAvailableChanged();

private:
    // Builds the operation families over what each works on and passes their changes on.
    void buildOperationFamilies();
    void setUpMeetingNotes(std::shared_ptr<WindowStreaming> windowStreaming);
    static QCoro::Task<std::optional<NotesBackendConfig>> notesBackendConfigOf(QPointer<VovCoordinator> self);
    std::optional<QUuid> activeSessionID() const;
    // The refresh's reads of the stores and services, all but the meme library's.
    void publishState(const QDateTime& now);
    // Assigns when the value differs from the published one; tells whether it did.
    template <typename T> bool publish(T& published, T value);
    void publishAuthStatus();
    void pollTick();
    // A provider on the model lanes' network manager.
    std::shared_ptr<LLMProvider> provider(LLMConfiguration configuration) const;
    void loadTurnBookkeeping();
    void saveTurnBookkeeping() const;
    // Marks the newest message as extracted and restarts the count, saving when anything changed.
    void skipExtraction();
    // The newest exchange goes to the classifier, whose outcome is published with its time.
    QCoro::Task<void> reactWithMemeIfAppropriate();
    // Installs the classifier's collaborators, each holding this coordinator weakly.
    void wireMemeClassifier();
    // Refuses, queues, or performs at once one change the model asked for, as the write gate
    // decides against the settings of this moment.
    QCoro::Task<void> handleWrite(RuleProposal proposal);
    // Queues the proposal with a chat note, unless one already stands for its proposal id.
    void queueProposal(const RuleProposal& proposal);
    // A write the user allows without asking, through the proposal ledger.
    QCoro::Task<void> performAllowedWrite(RuleProposal proposal);
    // Carries out and tells one write; an id for the ledger. Throws WriteError or the store's error.
    QCoro::Task<QUuid> performWrite(RuleProposal proposal);
    // The forget proposal as what it will delete, or nothing after telling the refusal.
    std::optional<RuleProposal> resolveForget(const RuleProposal& proposal);
    QString executeForget(const ProposedForget& forget);

    QString m_dataDirectory;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<Environment> m_environment;
    std::optional<QCoro::Task<void>> m_legacyKeychainMove;
    MigrationReport m_migrationReport;
    // The key under which failed saves reach the chat's error line.
    int m_saveFailureObserver = 0;
    // Every store and service, in the order they come up; after the clock and scheduler they use.
    CoordinatorServices m_services;
    QTimer* m_pollTimer = nullptr;
    int m_pollsRunning = 0;
    // Set while a poll closes a turned-over day; later polls skip that step meanwhile.
    bool m_rolloverStepRunning = false;
    std::shared_ptr<LLMProvider> m_mainProviderOverride;
    int m_turnsSinceExtraction = 0;
    std::optional<QUuid> m_lastExtractedMessageID;
    // Set while an extraction window is being sent, so an overlapping call does not send it again.
    bool m_extractionInFlight = false;
    PublishedState m_published;

    // The operation families, after everything they work on, so they go first.
    std::unique_ptr<ModeOperations> m_modes;
    std::unique_ptr<CheckInOperations> m_checkIns;
    std::unique_ptr<IntegrationOperations> m_integrations;
    std::unique_ptr<CloudSyncOperations> m_cloudSync;
    std::unique_ptr<MeetingNotesControl> m_meetingNotes;
    std::unique_ptr<UserCommands> m_commands;
    std::unique_ptr<DiagnosticsOperations> m_diagnostics;

    // Declared last, so it goes first: a turn still running then finds its service gone.
    std::unique_ptr<ChatService> m_chat;
};

} // namespace wobblefen
