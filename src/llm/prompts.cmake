wobblefen_core_sources(
    FeaturePrompts.cpp
    LibrarianPrompts.cpp
    PersonaPrompts.cpp PersonaPrompts.h
    ProactivePrompts.cpp
    PromptProtocols.cpp
    Prompts.cpp Prompts.h
    RurezTools.cpp RurezTools.h
)
