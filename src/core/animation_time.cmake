wobblefen_core_sources(
    MonotonicClock.cpp MonotonicClock.h
    RandomSource.cpp RandomSource.h
)
