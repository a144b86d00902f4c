wobblefen_core_sources(
    Scheduler.cpp Scheduler.h
)
