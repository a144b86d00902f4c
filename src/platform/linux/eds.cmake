find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBECAL REQUIRED IMPORTED_TARGET libecal-2.0)
wobblefen_platform_sources(
    EdsCalendarItems.cpp EdsCalendarItems.h
    EdsCalendarProvider.cpp EdsCalendarProvider.h
)
target_link_libraries(wobblefen_platform PUBLIC PkgConfig::LIBECAL Qt6::Concurrent)
