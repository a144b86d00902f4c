wobblefen_add_test(calendar_sync_logic_tests SOURCES
    CalendarSyncLogicTest.cpp
)
