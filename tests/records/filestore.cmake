wobblefen_add_test(filestore_tests SOURCES
    JSONFileStoreTest.cpp
)
