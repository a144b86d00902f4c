wobblefen_core_sources(
    ActivityTracker.cpp ActivityTracker.h
    ScreenCaptureService.cpp ScreenCaptureService.h
)
