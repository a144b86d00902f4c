# Against a stand-in settings portal on a private session bus.
wobblefen_add_test(desktop_look_tests LABEL dbus LIBS wobblefen_platform SOURCES
    PortalDesktopLookTest.cpp
)
