wobblefen_add_test(librarian_tests SOURCES
    LibrarianCleanupTest.cpp
    LibrarianExtractionTest.cpp
    LibrarianFixture.h
    LibrarianProtocolTest.cpp
)
