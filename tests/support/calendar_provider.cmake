# A calendar store in memory for tests that records what it is asked.
wobblefen_support_sources(
    FakeCalendarProvider.cpp FakeCalendarProvider.h
)
