wobblefen_support_sources(
    FakeFrontmostVovProvider.h
    FakeScreenGrabber.h
)
