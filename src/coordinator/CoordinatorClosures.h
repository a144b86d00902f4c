#pragma once

#include "librarian/LibrarianService.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "librarian/VovDataAccessService.h"
#include "situation/InterventionService.h"

namespace wobblefen {

// The closures through which the services reach back into the coordinator once it has wired
// them. Each holds the coordinator weakly and answers a fixed fallback once it is gone: no
// provider, the default librarian configuration, "(unavailable)", the empty text, nothing, or
// (composing) a model error.
struct CoordinatorClosures {
    LibrarianCollaborators::ProviderSource librarianProvider;
    LibrarianCollaborators::ConfigSource librarianConfig;
    // Links an observation the librarian added to the day's session.
    LibrarianCollaborators::ObservationHook observationLink;
    // The day's activity text for the rollover.
    SessionRolloverService::ActivitySummaryProvider activityText;
    // The live situation text of the memory retrieval.
    NativeMemoryRetrieval::SituationProvider situation;
    MemoryToolExecutor::TextProvider rulesText;
    // The newest proactive messages for the memory tools.
    MemoryToolExecutor::TextProvider proactiveMessages;
    // Writes a rule check-in's text; fails with "vov is shutting down" once the coordinator is gone.
    InterventionService::Compose compose;
    // Links an observation the memory tools added to the day's session.
    MemoryToolExecutor::ObservationHook newObservation;
    // The app-data folders of the settings of that moment.
    VovDataAccessService::SourcesProvider dataSources;
};

} // namespace wobblefen
