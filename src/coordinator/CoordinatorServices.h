#pragma once

#include "core/MonotonicClock.h"

#include <memory>

class QNetworkAccessManager;

namespace wobblefen {

class ActivityTracker;
class AuthService;
class CalendarService;
class CanvasService;
class ChatHistoryStore;
class DailySessionStore;
class GoogleClassroomService;
class InterventionService;
class LibrarianService;
class MeetingNotesStore;
class MemeClassifierService;
class MemeCommunityService;
class MemeFolderSyncService;
class MemeLibrary;
class MemeOperations;
class MemoryStore;
class MemoryToolExecutor;
class NativeMemoryRetrieval;
class NoteTakerService;
class ObservationStore;
class PeriodSummaryStore;
class PermissionProviding;
class ProposalManager;
class ReferenceMemoryStore;
class RuleStore;
class ScreenCapturing;
class SessionRolloverService;
class SettingsStore;
class SyncService;
class UsageCounter;
class WindowStreaming;

// Every store and service the coordinator builds and owns for the life of the process, in the
// order they come up. The coordinator's destructor lets the services that hold stores go first;
// the chat service is kept apart, since it must go before everything else.
struct CoordinatorServices {
    // Shared by every service that makes requests; aborts their replies when the coordinator goes.
    std::unique_ptr<QNetworkAccessManager> network;
    // The model lanes' own: the streaming client drops its connections after a request the service
    // closed unanswered, once none of its requests is in flight, which it can tell only on a manager
    // nothing else uses.
    std::unique_ptr<QNetworkAccessManager> modelNetwork;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<UsageCounter> usage;
    std::unique_ptr<ProposalManager> proposals;
    std::unique_ptr<ChatHistoryStore> history;
    std::unique_ptr<DailySessionStore> sessions;
    std::unique_ptr<ObservationStore> observations;
    std::unique_ptr<PeriodSummaryStore> summaries;
    std::unique_ptr<RuleStore> rules;
    std::unique_ptr<ActivityTracker> activity;
    std::shared_ptr<PermissionProviding> permissions;
    std::unique_ptr<LibrarianService> librarian;
    std::unique_ptr<MemeLibrary> memeLibrary;
    std::unique_ptr<AuthService> auth;
    std::shared_ptr<ScreenCapturing> capturer;
    std::shared_ptr<NativeMemoryRetrieval> retrieval;
    std::shared_ptr<NativeMemoryRetrieval> liveRetrieval;
    std::unique_ptr<SessionRolloverService> rollover;
    std::unique_ptr<MeetingNotesStore> meetings;
    std::shared_ptr<MemoryToolExecutor> toolExecutor;
    std::unique_ptr<MemoryStore> memory;
    std::shared_ptr<ReferenceMemoryStore> reference;
    std::unique_ptr<CanvasService> canvas;
    std::unique_ptr<GoogleClassroomService> classroom;
    std::shared_ptr<CalendarService> calendar;
    std::unique_ptr<MemeCommunityService> memeCommunity;
    std::unique_ptr<MemeFolderSyncService> memeSync;
    std::unique_ptr<MemeOperations> memeOperations;
    std::unique_ptr<SyncService> sync;
    std::unique_ptr<InterventionService> interventions;
    std::unique_ptr<MemeClassifierService> memeClassifier;
    std::shared_ptr<WindowStreaming> windowStreaming;
    SystemMonotonicClock monotonicClock;
    // After the window source and the clocks it records with, so it goes first: destroying it
    // ends a running capture.
    std::unique_ptr<NoteTakerService> noteTaker;
};

} // namespace wobblefen
