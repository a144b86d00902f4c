wobblefen_core_sources(
    FeaturePrompts.cpp
    LibrarianPrompts.cpp
    PersonaPrompts.cpp PersonaPrompts.h
    PromptProtocols.cpp
    Prompts.cpp Prompts.h
)
