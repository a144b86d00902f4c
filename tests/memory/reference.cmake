wobblefen_add_test(reference_memory_tests SOURCES
    QtPrinters.h
    ReferenceMemoryStoreTest.cpp
    ReferenceRecordsTest.cpp
)
