wobblefen_add_test(coordinator_tests SOURCES
    CoordinatorFixture.h
    CoordinatorNotesTest.cpp
    RefreshTest.cpp
    FakeScheduler.h
    SchedulerTest.cpp
    TemporaryModeTest.cpp
)
