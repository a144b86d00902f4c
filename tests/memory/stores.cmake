wobblefen_add_test(memory_stores_tests SOURCES
    DailySessionStoreTest.cpp
    MemoryFixtures.h
    MemoryRecordsTest.cpp
    ObservationStoreTest.cpp
    PeriodSummaryStoreTest.cpp
)
