wobblefen_add_test(proposals_tests SOURCES
    RuleStoreTest.cpp
)
