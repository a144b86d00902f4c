wobblefen_add_test(llm_tests SOURCES
    LLMValuesTest.cpp
    OpenAICompatibleProviderTest.cpp
    ProviderRoutingTest.cpp
    LoopbackHttpServerTest.cpp
    StreamReadingTest.cpp
)
