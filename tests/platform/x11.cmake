# The X11 desktop (frontmost application, idle time, screenshots) under Xvfb and openbox.
wobblefen_add_test(platform_x11_tests LABEL x11 LIBS wobblefen_platform SOURCES
    X11DesktopTest.cpp
)
add_dependencies(platform_x11_tests wobblefen-test-window)
target_compile_definitions(platform_x11_tests PRIVATE
    WOBBLEFEN_TEST_WINDOW="$<TARGET_FILE:wobblefen-test-window>")

# Desktop-file names and the text rules of window properties, without an X server.
wobblefen_add_test(platform_desktop_tests LIBS wobblefen_platform SOURCES
    DesktopFileNamesTest.cpp
)
