wobblefen_add_test(coordinator_tests SOURCES
    FakeScheduler.h
    SchedulerTest.cpp
)
