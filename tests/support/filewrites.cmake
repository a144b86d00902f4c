# Counting whole-file writes, for tests and benchmarks that bound them.
wobblefen_support_sources(
    FileWriteCounter.cpp FileWriteCounter.h
)
