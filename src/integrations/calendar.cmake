wobblefen_core_sources(
    CalendarEntity.h
    CalendarEventDTO.h
    CalendarService.h
    CalendarSyncState.h
    ReminderDTO.h
)
