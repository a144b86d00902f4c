wobblefen_core_sources(
    CalendarSyncLogic.cpp CalendarSyncLogic.h
)
