wobblefen_support_sources(
    FakeFrontmostVovProvider.h
    FakeScreenGrabber.h
)

# A one-colour window with a given identity, opened by the x11 tests of the desktop.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WOBBLEFEN_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(wobblefen-test-window ${CMAKE_CURRENT_LIST_DIR}/TestWindow.cpp)
target_link_libraries(wobblefen-test-window PRIVATE PkgConfig::WOBBLEFEN_TEST_XCB)
