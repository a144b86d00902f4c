# The loopback HTTP server and the fake model server built on it.
wobblefen_support_sources(
    FakeModelServer.cpp FakeModelServer.h
    LoopbackHttpServer.cpp LoopbackHttpServer.h
)
