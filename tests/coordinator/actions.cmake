wobblefen_add_test(coordinator_actions_tests SOURCES
    ForgetRequestsTest.cpp
    MemorySeeds.h
)
