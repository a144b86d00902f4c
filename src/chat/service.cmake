# The chat service and the small interfaces by which it reaches its neighbours.
wobblefen_core_sources(
    ../librarian/MemoryToolCall.h
    ../librarian/MemoryToolExecuting.h
    ../situation/CapturedScreenshot.h
    ../situation/ScreenCaptureError.h
    ../situation/ScreenCapturing.h
)
