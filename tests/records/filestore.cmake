wobblefen_add_test(filestore_tests SOURCES
    JSONFileStoreTest.cpp
)

# Every store with a file, under read faults and an open umask.
wobblefen_add_test(store_faults_tests SOURCES
    StoreFaultsTest.cpp
)
