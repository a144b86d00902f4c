#include "coordinator/VovCoordinator.h"

#include "coordinator/CheckInOperations.h"
#include "coordinator/CloudSyncOperations.h"
#include "coordinator/DiagnosticsOperations.h"
#include "coordinator/IntegrationOperations.h"
#include "coordinator/MeetingNotesControl.h"
#include "coordinator/ModeOperations.h"
#include "coordinator/UserCommands.h"

#include "account/AuthService.h"
#include "account/SyncService.h"
#include "actions/ProposalManager.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "integrations/GoogleClassroomService.h"
#include "librarian/LibrarianService.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingNotesStore.h"
#include "memes/MemeCommunityService.h"
#include "memes/MemeFolderSyncService.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryConstants.h"
#include "memes/MemeOperations.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "notes/LazyNotesBackend.h"
#include "notes/NoteTakerService.h"
#include "platform/PermissionProviding.h"
#include "platform/linux/EdsCalendarProvider.h"
#include "platform/linux/SystemDesktop.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11WindowStreaming.h"
#include "reactions/MemeClassifierService.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "records/MarketConfig.h"
#include "records/PartialFile.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"
#include "situation/ScreenCaptureService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace wobblefen {

namespace {

// Folders below the data folder that hold files the app writes: memes/Community/<pack>.
constexpr int kLeftoverSweepDepth = 3;

// The memes folder may be a link (memes kept on another disk), as may its folders: writes go through
// them, and so does the sweep.
PartialFile::SweepScope leftoverSweepScope() {
    using namespace MemeLibraryConstants;
    return {kLeftoverSweepDepth, QStringLiteral(".sync-pending"), QStringLiteral("memes"),
            QStringList{manifestFileName(), folderSettingsFileName(), readmeFileName()}};
}
// The activity history keeps at most 500 sessions of the last 14 days; two minutes without input
// count as away.
constexpr int kActivityMaxSessions = 500;
constexpr int kActivityRetentionDays = 14;
constexpr double kActivityIdleThresholdSeconds = 120;
// The situation text the retrieval gives the memory tools until the live one is wired.
const QString kPlaceholderSituationText = QStringLiteral("(live context available in chat)");

QCoro::Task<QString> placeholderSituationText() {
    co_return kPlaceholderSituationText;
}

QCoro::Task<std::shared_ptr<LLMProvider>> mainProviderOf(QPointer<VovCoordinator> self) {
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    co_return co_await self->makeMainProvider();
}

QCoro::Task<void> extractPendingTurnsOf(QPointer<VovCoordinator> self) {
    if (self)
        co_await self->extractPendingTurns();
}

QCoro::Task<std::optional<QString>> sessionTokenOf(QPointer<VovCoordinator> self) {
    if (!self)
        co_return std::nullopt;
    co_return co_await self->auth().sessionToken();
}

} // namespace

// The whole construction in one place, so the order the stores and services come up in stays
// visible: the migrations run before any store reads its file.
VovCoordinator::VovCoordinator(const QString& dataDirectory, VovCoordinatorDependencies dependencies,
                               QObject* parent)
    : QObject(parent), m_clock(std::move(dependencies.clock)), m_scheduler(std::move(dependencies.scheduler)),
      m_environment(std::move(dependencies.environment)) {
    m_services.network = std::make_unique<QNetworkAccessManager>();
    m_services.modelNetwork = std::make_unique<QNetworkAccessManager>();
    // Legacy moves belong to the default folder only; a given folder is the caller's.
    if (dataDirectory.isEmpty()) {
        JSONFileStore::migrateLegacyDefaultDirectory();
        if (dependencies.keychain)
            m_legacyKeychainMove = dependencies.keychain->migrateFromLegacyService();
    }
    m_dataDirectory = dataDirectory.isEmpty() ? JSONFileStore::defaultDirectory() : dataDirectory;
    const QDateTime now = m_clock->now();
    m_migrationReport = MemoryMigration::run(m_dataDirectory, MemoryMigration::systemFileOperations(), now);
    MemoryMigration::sweepBackupLitter(m_dataDirectory, MemoryMigration::systemFileOperations(), now,
                                       MemoryMigration::kBackupRetentionDays);
    // What writes killed midway left in the app's own temporaries folders: the data files' saves,
    // staged downloads, and memes and community packs down to memes/Community/<pack>.
    PartialFile::sweep(m_dataDirectory, leftoverSweepScope());
    // Downloads the last cloud sync staged become the live files before any store reads them.
    SyncService::applyPendingPulls(m_dataDirectory, now);

    // The stores.
    m_services.settings = std::make_unique<SettingsStore>(m_dataDirectory, dependencies.keychain, *m_clock);
    m_services.memory = std::make_unique<MemoryStore>(m_dataDirectory, *m_clock);
    m_services.history = std::make_unique<ChatHistoryStore>(m_dataDirectory);
    m_services.usage = std::make_unique<UsageCounter>(m_dataDirectory);
    m_services.rules = std::make_unique<RuleStore>(m_dataDirectory, *m_clock);
    m_services.proposals =
        std::make_unique<ProposalManager>(m_dataDirectory, m_services.settings.get(), m_services.rules.get());

    // The desktop's own services where the caller gave none: X11's on xcb, inert ones elsewhere.
    const bool needsDesktop = !dependencies.frontmost || !dependencies.permissions || !dependencies.capturer;
    const SystemDesktop desktop = needsDesktop ? makeSystemDesktop() : SystemDesktop();
    m_services.activity = std::make_unique<ActivityTracker>(
        dependencies.frontmost ? std::move(dependencies.frontmost) : desktop.frontmost, m_dataDirectory,
        kActivityMaxSessions, kActivityRetentionDays, kActivityIdleThresholdSeconds,
        kPollIntervalMs / 1000.0);

    m_services.sessions = std::make_unique<DailySessionStore>(
        m_dataDirectory, DailySessionStore::kDefaultInactivityHours, *m_clock);
    m_services.observations = std::make_unique<ObservationStore>(m_dataDirectory);
    m_services.summaries = std::make_unique<PeriodSummaryStore>(m_dataDirectory);
    m_services.reference = std::make_shared<ReferenceMemoryStore>(m_dataDirectory, *m_clock);
    std::shared_ptr<CalendarDataProviding> calendarStore = std::move(dependencies.calendar);
    if (!calendarStore)
        calendarStore = std::make_shared<EdsCalendarProvider>(m_dataDirectory);

    m_services.permissions =
        dependencies.permissions ? std::move(dependencies.permissions) : desktop.permissions;
    m_services.capturer = std::move(dependencies.capturer);
    if (!m_services.capturer && desktop.grabber) {
        // The exclusions are judged against the application the user was in before our window.
        m_services.capturer = std::make_shared<ScreenCaptureService>(
            desktop.grabber, [self = QPointer<VovCoordinator>(this)]() -> std::optional<FrontmostVov> {
                return self ? self->m_services.activity->lastForeignVov() : std::nullopt;
            });
    }
    // Composing fails until the start-up wiring gives the log the coordinator's composer.
    m_services.interventions =
        std::make_unique<InterventionService>(m_dataDirectory, InterventionService::Compose(), *m_clock);
    m_services.librarian = std::make_unique<LibrarianService>(*m_services.memory, *m_clock);
    m_services.memeLibrary = std::make_unique<MemeLibrary>(m_dataDirectory + QStringLiteral("/memes"),
                                                           MemeLibrary::bundledMemesDirectory());
    m_services.memeClassifier = std::make_unique<MemeClassifierService>(*m_services.memeLibrary);
    m_services.rollover = std::make_unique<SessionRolloverService>(
        *m_services.sessions, *m_services.history, *m_services.observations, *m_services.summaries,
        *m_services.librarian, m_dataDirectory, *m_clock);
    // Both are owned here and go before the coordinator, so reading its count is safe.
    m_services.librarian->setWipeGeneration([this] { return wipeGeneration(); });
    m_services.rollover->setWipeGeneration([this] { return wipeGeneration(); });
    m_services.meetings = std::make_unique<MeetingNotesStore>(m_dataDirectory);
    setUpMeetingNotes(std::move(dependencies.windowStreaming));
    m_services.canvas = std::make_unique<CanvasService>(m_dataDirectory, m_services.network.get(), m_clock);
    m_services.classroom = std::make_unique<GoogleClassroomService>(
        m_dataDirectory, m_services.network.get(), m_clock,
        dependencies.classroomAPIBaseURL.value_or(GoogleClassroomService::classroomBaseURL));
    m_services.calendar =
        std::make_shared<CalendarService>(m_dataDirectory, std::move(calendarStore), *m_clock);
    m_services.sync = std::make_unique<SyncService>(m_dataDirectory, m_services.network.get(),
                                                    MarketConfig::load(environment()));
    const QString memesDirectory = m_dataDirectory + QStringLiteral("/memes");
    m_services.memeCommunity = std::make_unique<MemeCommunityService>(
        m_dataDirectory, memesDirectory, m_services.network.get(), MarketConfig::load(environment()));
    m_services.memeSync = std::make_unique<MemeFolderSyncService>(
        m_dataDirectory, memesDirectory, m_services.network.get(), MarketConfig::load(environment()));
    m_services.auth =
        std::make_unique<AuthService>(m_dataDirectory, m_services.network.get(),
                                      MarketConfig::load(environment()), dependencies.keychain, m_clock);

    // Memory tools over the five memory stores; the live situation text is wired at start-up.
    m_services.retrieval = std::make_shared<NativeMemoryRetrieval>(
        *m_services.reference, *m_services.observations, *m_services.summaries, *m_services.sessions,
        *m_services.memory, &placeholderSituationText);
    m_services.toolExecutor =
        std::make_shared<MemoryToolExecutor>(std::make_shared<NativeMemoryRetrieval>(*m_services.retrieval),
                                             *m_services.observations, *m_services.memory, *m_clock);

    // The chat engine last, over the history and memory above, with this coordinator as its
    // environment.
    m_chat = std::make_unique<ChatService>(*m_services.history, *m_services.memory, m_services.usage.get(),
                                           *m_clock);
    m_chat->configure(*this);
    // A save that fails is shown where a failed turn's error shows, not only logged: a data folder
    // that takes no writes would otherwise lose everything said without a word. Saves may run on
    // worker threads; the chat is told on its own.
    m_saveFailureObserver = JSONFileStore::addSaveFailureObserver(
        [chat = QPointer<ChatService>(m_chat.get())](const QString& what, const QString& error) {
            // Observers are removed before the chat goes, so it is here while this runs.
            QMetaObject::invokeMethod(chat.get(), [chat, what, error] {
                if (chat)
                    chat->showError(QStringLiteral("Couldn't save %1: %2").arg(what, error));
            });
        });
    const QPointer<VovCoordinator> self(this);
    m_services.memeOperations = std::make_unique<MemeOperations>(
        *m_services.memeLibrary, m_services.memeCommunity.get(), [self] { return sessionTokenOf(self); },
        this);
    connect(m_services.memeOperations.get(), &MemeOperations::summaryChanged, this,
            &VovCoordinator::memeLibrarySummaryChanged);
    m_services.memeOperations->setBackup(m_services.memeSync.get());
    buildOperationFamilies();

    loadTurnBookkeeping();
}

// Each family over what it works on; a change it makes is republished here, and what it publishes
// itself is passed on under the coordinator's own signals.
void VovCoordinator::buildOperationFamilies() {
    const QPointer<VovCoordinator> self(this);
    const auto republish = [this] { refresh(); };
    m_modes = std::make_unique<ModeOperations>(*m_services.settings, *m_clock, *m_scheduler, this);
    connect(m_modes.get(), &ModeOperations::stateChanged, this, republish);
    m_checkIns = std::make_unique<CheckInOperations>(
        CheckInOperations::Sources{
            .environment = [this] { return environment(); },
            .clock = *m_clock,
            .settings = *m_services.settings,
            .memory = *m_services.memory,
            .history = *m_services.history,
            .interventions = *m_services.interventions,
            .activity = *m_services.activity,
            .reference = *m_services.reference,
            .observations = *m_services.observations,
            .sessions = *m_services.sessions,
            .summaries = *m_services.summaries,
            .rules = *m_services.rules,
            .canvas = *m_services.canvas,
            .classroom = *m_services.classroom,
            .mainProvider = [self] { return mainProviderOf(self); },
            // The chat service is the history's one writer; it is gone first when the coordinator goes.
            .postMessage =
                [this](const ChatMessage& message) {
                    if (m_chat)
                        m_chat->postMessage(message);
                },
            .interventionFired =
                [this](const QString& text) {
                    if (onInterventionFired)
                        onInterventionFired(text);
                },
        },
        this);
    m_integrations = std::make_unique<IntegrationOperations>(
        IntegrationOperations::Sources{
            .environment = [this] { return environment(); },
            .clock = *m_clock,
            .settings = *m_services.settings,
            .auth = *m_services.auth,
            .canvas = *m_services.canvas,
            .classroom = *m_services.classroom,
            .calendar = *m_services.calendar,
            .reference = m_services.reference,
            .checkIns = *m_checkIns,
        },
        this);
    connect(m_integrations.get(), &IntegrationOperations::schoolStateChanged, this,
            &VovCoordinator::schoolStateChanged);
    connect(m_integrations.get(), &IntegrationOperations::calendarStateChanged, this,
            &VovCoordinator::calendarStateChanged);
    connect(m_integrations.get(), &IntegrationOperations::stateChanged, this, republish);
    m_cloudSync = std::make_unique<CloudSyncOperations>(
        CloudSyncOperations::Sources{
            .dataDirectory = m_dataDirectory,
            .clock = *m_clock,
            .settings = *m_services.settings,
            .auth = *m_services.auth,
            .cloudSync = *m_services.sync,
            .memes = *m_services.memeOperations,
            .history = *m_services.history,
        },
        this);
    connect(m_cloudSync.get(), &CloudSyncOperations::statusChanged, this,
            &VovCoordinator::cloudSyncStatusChanged);
    connect(m_cloudSync.get(), &CloudSyncOperations::stateChanged, this, republish);
    m_meetingNotes = std::make_unique<MeetingNotesControl>(
        MeetingNotesControl::Sources{
            .environment = [this] { return environment(); },
            .clock = *m_clock,
            .noteTaker = *m_services.noteTaker,
            .meetings = *m_services.meetings,
            .windowStreaming = *m_services.windowStreaming,
        },
        this);
    connect(m_meetingNotes.get(), &MeetingNotesControl::notesProgressChanged, this,
            &VovCoordinator::notesProgressChanged);
    connect(m_meetingNotes.get(), &MeetingNotesControl::completedMeetingChanged, this,
            &VovCoordinator::completedMeetingChanged);
    connect(m_meetingNotes.get(), &MeetingNotesControl::meetingTargetAvailabilityChanged, this,
            &VovCoordinator::meetingTargetAvailabilityChanged);
    connect(m_meetingNotes.get(), &MeetingNotesControl::notesBackendAvailableChanged, this,
            &VovCoordinator::notesBackendAvailableChanged);
    connect(m_meetingNotes.get(), &MeetingNotesControl::meetingRecordsChanged, this,
            &VovCoordinator::meetingRecordsChanged);
    m_commands = std::make_unique<UserCommands>(
        UserCommands::Sources{
            .dataDirectory = m_dataDirectory,
            .clock = *m_clock,
            .settings = *m_services.settings,
            .rules = *m_services.rules,
            .memory = *m_services.memory,
            .reference = *m_services.reference,
            .observations = *m_services.observations,
            .summaries = *m_services.summaries,
            .sessions = *m_services.sessions,
            .history = *m_services.history,
            .meetings = *m_services.meetings,
            .activity = *m_services.activity,
            .rollover = *m_services.rollover,
            .interventions = *m_services.interventions,
            .cloudSync = *m_services.sync,
            .chat = *m_chat,
            .retrieval = m_services.retrieval,
            .permissions = m_services.permissions,
            .extractPendingTurns = [self] { return extractPendingTurnsOf(self); },
        },
        this);
    connect(m_commands.get(), &UserCommands::stateChanged, this, republish);
    m_diagnostics = std::make_unique<DiagnosticsOperations>(
        DiagnosticsOperations::Sources{
            .environment = [this] { return environment(); },
            .clock = *m_clock,
            .settings = *m_services.settings,
            .auth = *m_services.auth,
            .activity = *m_services.activity,
            .rules = *m_services.rules,
            .interventions = *m_services.interventions,
            .chat = *m_chat,
            .permissions = *m_services.permissions,
            .librarian = *m_services.librarian,
            .usage = *m_services.usage,
            .sessions = *m_services.sessions,
            .observations = *m_services.observations,
            .summaries = *m_services.summaries,
            .rollover = *m_services.rollover,
            .toolExecutor = *m_services.toolExecutor,
            .migrationReport = m_migrationReport,
            .calendar = *m_services.calendar,
            .cloudSync = *m_services.sync,
            .canvas = *m_services.canvas,
            .classroom = *m_services.classroom,
            .refreshFigures =
                [this] {
                    return DiagnosticsOperations::RefreshFigures{m_published.memoryTokenEstimate,
                                                                 int(m_published.tocEntries.size())};
                },
        },
        this);
    connect(m_diagnostics.get(), &DiagnosticsOperations::diagnosticsChanged, this,
            &VovCoordinator::diagnosticsChanged);
}

// The chat service and the pending revert's timer go first, so neither a turn nor the timer can
// reach into a half-destroyed coordinator; then the requests still on the network.
VovCoordinator::~VovCoordinator() {
    JSONFileStore::removeSaveFailureObserver(m_saveFailureObserver);
    m_chat.reset();
    m_modes->cancelModeRevert();
    for (QNetworkAccessManager* network : {m_services.network.get(), m_services.modelNetwork.get()})
        for (QNetworkReply* reply : network->findChildren<QNetworkReply*>())
            reply->abort();
    m_services.toolExecutor.reset();
    m_services.liveRetrieval.reset();
    m_services.retrieval.reset();
    m_services.rollover.reset();
    m_services.librarian.reset();
    m_services.auth.reset();
}

void VovCoordinator::setUpMeetingNotes(std::shared_ptr<WindowStreaming> windowStreaming) {
    m_services.windowStreaming = std::move(windowStreaming);
    if (!m_services.windowStreaming) {
        if (std::shared_ptr<X11Ewmh> ewmh = X11Ewmh::fromApplication())
            m_services.windowStreaming = std::make_shared<X11WindowStreaming>(std::move(ewmh));
        else
            m_services.windowStreaming = std::make_shared<NullWindowStreaming>();
    }

    // The configuration is asked for at every request, so a new deployment or sign-in counts at
    // the next chunk.
    auto backend = std::make_shared<LazyNotesBackend>(
        [self = QPointer<VovCoordinator>(this)] { return notesBackendConfigOf(self); },
        m_services.network.get(), *m_clock);
    m_services.noteTaker = std::make_unique<NoteTakerService>(
        std::move(backend), m_services.meetings.get(), m_services.librarian.get(),
        [this] {
            return std::make_unique<MeetingCaptureService>(*m_services.windowStreaming, *m_scheduler,
                                                           m_services.monotonicClock);
        },
        *m_scheduler, *m_clock, NoteTakerService::Options{});
}

Environment VovCoordinator::environment() const {
    return m_environment ? *m_environment : processEnvironment();
}

} // namespace wobblefen
