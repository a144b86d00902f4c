# Fakes of the chat engine's neighbours: the screen capturer and the memory tool executor.
wobblefen_support_sources(
    FakeMemoryToolExecutor.h
    FakeScreenCapturer.h
)
