wobblefen_core_sources(
    ActivitySession.cpp ActivitySession.h
    AssistantRole.cpp AssistantRole.h
    ChatMessage.cpp ChatMessage.h
    CoachMode.cpp CoachMode.h
    CompanionPersona.cpp CompanionPersona.h
    LibrarianModelConfig.cpp LibrarianModelConfig.h
    MainModelConfig.cpp MainModelConfig.h
    PermissionState.cpp PermissionState.h
    VovCategory.cpp VovCategory.h
    VovDataSource.cpp VovDataSource.h
)
