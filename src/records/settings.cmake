# Version, build stamp and where resources live, written at configure time; only BuildInfo and
# AppResources include it, so a new stamp rebuilds two files.
if(WOBBLEFEN_BUILD_STAMP)
    set(WOBBLEFEN_RESOLVED_BUILD_STAMP "${WOBBLEFEN_BUILD_STAMP}")
else()
    string(TIMESTAMP WOBBLEFEN_RESOLVED_BUILD_STAMP "%Y-%m-%dT%H:%MZ" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${PROJECT_BINARY_DIR}/generated/wobblefen/BuildConfig.h @ONLY)
target_include_directories(wobblefen_core PRIVATE ${PROJECT_BINARY_DIR}/generated)

wobblefen_core_sources(
    ActionAutonomy.cpp ActionAutonomy.h
    AppResources.cpp AppResources.h
    BuildInfo.cpp BuildInfo.h
    EndpointPolicy.cpp EndpointPolicy.h
    Environment.cpp Environment.h
    MarketConfig.cpp MarketConfig.h
    ProposalPayloads.cpp
    ProposedCalendarEvent.h
    ProposedForget.h
    ProposedReminder.h
    ProposedSettingsChange.h
    RuleProposal.cpp RuleProposal.h
    SettingsStore.cpp SettingsStore.h
    SettingsWriteLogic.cpp SettingsWriteLogic.h
    VovSettings.cpp VovSettings.h
)

# Initial values that belong to types of later areas, until those types exist.
wobblefen_core_sources(
    CoordinatorConstants.h
    DiagnosticsConstants.h
    IntegrationConstants.h
    MemoryConstants.h
    PetConstants.h
    SituationConstants.h
)

install(FILES ${PROJECT_SOURCE_DIR}/resources/market.json DESTINATION share/wobblefen)
