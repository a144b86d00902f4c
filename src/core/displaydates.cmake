wobblefen_core_sources(
    DisplayDates.cpp DisplayDates.h
)
