wobblefen_add_test(situation_desktop_tests SOURCES
    ActivityTrackerTest.cpp
    ScreenCaptureServiceTest.cpp
)
