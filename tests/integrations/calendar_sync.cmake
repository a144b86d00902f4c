wobblefen_add_test(calendar_sync_logic_tests SOURCES
    CalendarSyncLogicTest.cpp
)

wobblefen_add_test(calendar_service_tests SOURCES
    CalendarServiceTest.cpp
)
