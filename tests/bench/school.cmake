# Cost of a Canvas sync into a full reference memory.
wobblefen_add_benchmark(school_sync_bench SOURCES
    SchoolSyncBench.cpp
)
