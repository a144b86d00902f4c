# A calendar sync of 300 events and 100 reminders into 2,000 reference items: file writes, time and
# the longest stall of the GUI thread.
wobblefen_add_benchmark(calendar_sync_bench SOURCES
    CalendarSyncBench.cpp
)
target_link_libraries(calendar_sync_bench PRIVATE wobblefen_platform)
