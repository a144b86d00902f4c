wobblefen_add_test(prompts_tests SOURCES
    FeaturePromptsTest.cpp
    LibrarianPromptsTest.cpp
    MainAssistantPromptTest.cpp
    PersonaPromptsTest.cpp
    ProactivePromptsTest.cpp
    RurezToolsTest.cpp
)
