wobblefen_add_test(migration_tests SOURCES
    MemoryMigrationTest.cpp
    ReferenceTestPrinters.h
)
