wobblefen_add_test(history_usage_tests SOURCES
    HistoryUsageTest.cpp
)
