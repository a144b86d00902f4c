wobblefen_core_sources(
    DailySession.cpp DailySession.h
    DailySessionStore.cpp DailySessionStore.h
    DatedObservation.cpp DatedObservation.h
    ExpandedPeriod.h
    IntentKind.h
    MemoryStore.cpp MemoryStore.h
    MemoryStoreData.cpp MemoryStoreData.h
    MemoryText.cpp MemoryText.h
    ObservationStore.cpp ObservationStore.h
    PeriodSummary.cpp PeriodSummary.h
    PeriodSummaryStore.cpp PeriodSummaryStore.h
)
