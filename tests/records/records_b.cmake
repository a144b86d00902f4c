wobblefen_add_test(records_b_tests SOURCES
    MemoryRecordsTest.cpp
    RuleRecordsTest.cpp
)
