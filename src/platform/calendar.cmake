wobblefen_platform_sources(
    CalendarDataProviding.h
    CalendarStoreError.h
)
