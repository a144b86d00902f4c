# A calendar store for tests that records saves and syncs.
wobblefen_support_sources(
    FakeCalendarService.cpp FakeCalendarService.h
)
