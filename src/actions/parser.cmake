wobblefen_core_sources(
    ActionParser.cpp ActionParser.h
    ActionPayload.cpp ActionPayload.h
    FenceText.cpp FenceText.h
)
