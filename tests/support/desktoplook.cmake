wobblefen_support_sources(
    FakeDesktopLook.h
)
