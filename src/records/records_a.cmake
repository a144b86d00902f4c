wobblefen_core_sources(
    AssistantRole.cpp AssistantRole.h
    ChatMessage.cpp ChatMessage.h
    CoachMode.cpp CoachMode.h
    CompanionPersona.cpp CompanionPersona.h
)
