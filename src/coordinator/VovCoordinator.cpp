#include "coordinator/VovCoordinator.h"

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
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"
#include "memes/MemeClassifierService.h"
#include "memes/MemeCommunityService.h"
#include "memes/MemeFolderSyncService.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeOperations.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/PermissionProviding.h"
#include "platform/linux/EdsCalendarProvider.h"
#include "platform/linux/SystemDesktop.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/CheckInRecorder.h"
#include "situation/DailyBriefing.h"
#include "situation/DeadlineCheckIns.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"
#include "situation/RuleCheckIns.h"
#include "situation/RuleStore.h"
#include "situation/ScreenCaptureService.h"
#include "situation/SituationBuilder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace wobblefen {

namespace {

QCoro::Task<QString> placeholderSituationText() {
    co_return VovCoordinator::kPlaceholderSituationText;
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
      m_environment(std::move(dependencies.environment)),
      m_network(std::make_unique<QNetworkAccessManager>()) {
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
    // Downloads the last cloud sync staged become the live files before any store reads them.
    SyncService::applyPendingPulls(m_dataDirectory, now);

    // The stores.
    m_settings = std::make_unique<SettingsStore>(m_dataDirectory, dependencies.keychain, *m_clock);
    m_memory = std::make_unique<MemoryStore>(m_dataDirectory, *m_clock);
    m_history = std::make_unique<ChatHistoryStore>(m_dataDirectory);
    m_usage = std::make_unique<UsageCounter>(m_dataDirectory);
    m_rules = std::make_unique<RuleStore>(m_dataDirectory, *m_clock);
    m_proposals = std::make_unique<ProposalManager>(m_dataDirectory);

    // The desktop's own services where the caller gave none: X11's on xcb, inert ones elsewhere.
    const bool needsDesktop = !dependencies.frontmost || !dependencies.permissions || !dependencies.capturer;
    const SystemDesktop desktop = needsDesktop ? makeSystemDesktop() : SystemDesktop();
    m_activity = std::make_unique<ActivityTracker>(
        dependencies.frontmost ? std::move(dependencies.frontmost) : desktop.frontmost, m_dataDirectory,
        kActivityMaxSessions, kActivityRetentionDays, kActivityIdleThresholdSeconds);

    m_sessions = std::make_unique<DailySessionStore>(m_dataDirectory,
                                                     DailySessionStore::kDefaultInactivityHours, *m_clock);
    m_observations = std::make_unique<ObservationStore>(m_dataDirectory);
    m_summaries = std::make_unique<PeriodSummaryStore>(m_dataDirectory);
    m_reference = std::make_shared<ReferenceMemoryStore>(m_dataDirectory, *m_clock);
    std::shared_ptr<CalendarDataProviding> calendarStore = std::move(dependencies.calendar);
    if (!calendarStore)
        calendarStore = std::make_shared<EdsCalendarProvider>(m_dataDirectory);

    m_permissions = dependencies.permissions ? std::move(dependencies.permissions) : desktop.permissions;
    m_capturer = std::move(dependencies.capturer);
    if (!m_capturer && desktop.grabber) {
        // The exclusions are judged against the application the user was in before our window.
        m_capturer = std::make_shared<ScreenCaptureService>(
            desktop.grabber, [self = QPointer<VovCoordinator>(this)]() -> std::optional<FrontmostVov> {
                return self ? self->m_activity->lastForeignVov() : std::nullopt;
            });
    }
    // Composing fails until the start-up wiring gives the log the coordinator's composer.
    m_interventions =
        std::make_unique<InterventionService>(m_dataDirectory, InterventionService::Compose(), *m_clock);
    m_librarian = std::make_unique<LibrarianService>(*m_memory, *m_clock);
    m_memeLibrary = std::make_unique<MemeLibrary>(m_dataDirectory + QStringLiteral("/memes"),
                                                  MemeLibrary::bundledMemesDirectory());
    m_memeClassifier = std::make_unique<MemeClassifierService>(*m_memeLibrary);
    m_rollover = std::make_unique<SessionRolloverService>(
        *m_sessions, *m_history, *m_observations, *m_summaries, *m_librarian, m_dataDirectory, *m_clock);
    // Both are owned here and go before the coordinator, so reading its count is safe.
    m_librarian->setWipeGeneration([this] { return m_wipeGeneration; });
    m_rollover->setWipeGeneration([this] { return m_wipeGeneration; });
    m_meetings = std::make_unique<MeetingNotesStore>(m_dataDirectory);
    setUpMeetingNotes(std::move(dependencies.windowStreaming));
    m_canvas = std::make_unique<CanvasService>(m_dataDirectory, m_network.get(), m_clock);
    m_classroom = std::make_unique<GoogleClassroomService>(
        m_dataDirectory, m_network.get(), m_clock,
        dependencies.classroomAPIBaseURL.value_or(GoogleClassroomService::classroomBaseURL));
    m_calendar = std::make_shared<CalendarService>(m_dataDirectory, std::move(calendarStore), *m_clock);
    m_sync =
        std::make_unique<SyncService>(m_dataDirectory, m_network.get(), MarketConfig::load(environment()));
    const QString memesDirectory = m_dataDirectory + QStringLiteral("/memes");
    m_memeCommunity = std::make_unique<MemeCommunityService>(m_dataDirectory, memesDirectory, m_network.get(),
                                                             MarketConfig::load(environment()));
    m_memeSync = std::make_unique<MemeFolderSyncService>(m_dataDirectory, memesDirectory, m_network.get(),
                                                         MarketConfig::load(environment()));
    m_auth = std::make_unique<AuthService>(m_dataDirectory, m_network.get(),
                                           MarketConfig::load(environment()), dependencies.keychain, m_clock);

    // Memory tools over the five memory stores; the live situation text is wired at start-up.
    m_retrieval = std::make_shared<NativeMemoryRetrieval>(*m_reference, *m_observations, *m_summaries,
                                                          *m_sessions, *m_memory, &placeholderSituationText);
    m_toolExecutor = std::make_shared<MemoryToolExecutor>(
        std::make_shared<NativeMemoryRetrieval>(*m_retrieval), *m_observations, *m_memory, *m_clock);

    // The chat engine last, over the history and memory above, with this coordinator as its
    // environment.
    m_chat = std::make_unique<ChatService>(*m_history, *m_memory, m_usage.get(), *m_clock);
    m_chat->configure(*this);
    const QPointer<VovCoordinator> self(this);
    m_memeOperations = std::make_unique<MemeOperations>(
        *m_memeLibrary, m_memeCommunity.get(), [self] { return sessionTokenOf(self); },
        [this](const QString& summary) { setMemeLibrarySummary(summary); });
    m_memeOperations->setBackup(m_memeSync.get());
    buildCheckIns();

    loadTurnBookkeeping();
}

// The chat service and the pending revert's timer go first, so neither a turn nor the timer can
// reach into a half-destroyed coordinator; then the requests still on the network.
VovCoordinator::~VovCoordinator() {
    m_chat.reset();
    m_modeRevertTask.reset();
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->abort();
    m_toolExecutor.reset();
    m_liveRetrieval.reset();
    m_retrieval.reset();
    m_rollover.reset();
    m_librarian.reset();
    m_auth.reset();
}

Environment VovCoordinator::environment() const {
    return m_environment ? *m_environment : processEnvironment();
}

} // namespace wobblefen
