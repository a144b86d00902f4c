wobblefen_add_test(reference_memory_tests SOURCES
    ReferenceTestPrinters.h
    ReferenceMemoryStoreTest.cpp
    ReferenceRecordsTest.cpp
)
