wobblefen_add_test(display_dates_tests SOURCES
    DisplayDatesTest.cpp
)
