# Animation time and chance, stepped by tests.
wobblefen_support_sources(
    FakeMonotonicClock.h
    FakeRandomSource.h
)
