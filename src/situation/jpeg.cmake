wobblefen_core_sources(
    JpegData.cpp JpegData.h
)
