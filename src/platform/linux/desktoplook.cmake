wobblefen_platform_sources(
    PortalDesktopLook.cpp PortalDesktopLook.h
)
target_link_libraries(wobblefen_platform PUBLIC Qt6::DBus)
