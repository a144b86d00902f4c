wobblefen_core_sources(
    ActionBuilder.cpp ActionBuilder.h
    ActionParser.cpp ActionParser.h
    ActionPayload.cpp ActionPayload.h
    FenceText.cpp FenceText.h
    RurezAction.cpp RurezAction.h
)
