wobblefen_add_test(llm_tests SOURCES
    LoopbackHttpServerTest.cpp
)
