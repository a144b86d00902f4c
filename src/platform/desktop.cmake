wobblefen_platform_sources(
    FrontmostVov.h
    FrontmostVovProviding.h
    NullFrontmostVovProvider.h
    ScreenGrabbing.h
)
