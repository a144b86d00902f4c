# The activity tracker's poll, the X11 provider and how long a display capture blocks the GUI.
wobblefen_add_benchmark(desktop_bench SOURCES
    DesktopBench.cpp
)
target_link_libraries(desktop_bench PRIVATE wobblefen_platform)
