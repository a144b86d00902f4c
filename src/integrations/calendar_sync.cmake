wobblefen_core_sources(
    CalendarService.cpp
    CalendarSyncLogic.cpp CalendarSyncLogic.h
    CalendarSyncState.cpp
)
