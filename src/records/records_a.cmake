wobblefen_core_sources(
    ActivitySession.cpp ActivitySession.h
    AssistantRole.cpp AssistantRole.h
    ChatMessage.cpp ChatMessage.h
    CoachMode.cpp CoachMode.h
    CompanionPersona.cpp CompanionPersona.h
    VovCategory.cpp VovCategory.h
)
