wobblefen_core_sources(
    JSONFileStore.cpp JSONFileStore.h
)
