wobblefen_add_test(memory_stores_tests SOURCES
    DailySessionStoreTest.cpp
    MemoryFixtures.h
    MemoryRecordsTest.cpp
    MemoryStoreTest.cpp
    ObservationStoreTest.cpp
    PeriodSummaryStoreTest.cpp
)

# Timings of the per-turn memory queries at large sizes; run by hand, not part of the test suite.
add_executable(memory_bench ${CMAKE_CURRENT_LIST_DIR}/MemoryBench.cpp)
target_link_libraries(memory_bench PRIVATE wobblefen_core)
