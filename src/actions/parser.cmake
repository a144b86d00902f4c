wobblefen_core_sources(
    ActionParser.cpp ActionParser.h
    FenceText.cpp FenceText.h
)
