# The desktop on X11: frontmost application, idle time and screenshots.
wobblefen_platform_sources(
    DesktopFileNames.cpp DesktopFileNames.h
    SystemDesktop.cpp SystemDesktop.h
    X11Ewmh.cpp X11Ewmh.h
    X11FrontmostVovProvider.cpp X11FrontmostVovProvider.h
    X11ScreenGrabber.cpp X11ScreenGrabber.h
)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WOBBLEFEN_XCB REQUIRED IMPORTED_TARGET xcb xcb-screensaver)
find_package(X11 REQUIRED)
target_link_libraries(wobblefen_platform PUBLIC PkgConfig::WOBBLEFEN_XCB PRIVATE X11::X11 X11::Xext)
