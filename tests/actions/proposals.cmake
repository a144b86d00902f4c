wobblefen_add_test(proposals_tests SOURCES
    ProposalManagerTest.cpp
    RuleStoreTest.cpp
)
