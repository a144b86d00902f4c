wobblefen_core_sources(
    AssistantRole.cpp AssistantRole.h
    CoachMode.cpp CoachMode.h
    CompanionPersona.cpp CompanionPersona.h
)
