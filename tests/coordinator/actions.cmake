wobblefen_add_test(coordinator_actions_tests SOURCES
    ActionsFixture.h
    ApplyTest.cpp
    ForgetRequestsTest.cpp
    MemorySeeds.h
    ModelReplyTest.cpp
    ProposalButtonsTest.cpp
)
