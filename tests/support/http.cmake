# The loopback HTTP server and the fake model server built on it.
wobblefen_support_sources(
    LoopbackHttpServer.cpp LoopbackHttpServer.h
)
