wobblefen_platform_sources(
    DesktopLook.h
)
