wobblefen_add_test(memory_tools_tests SOURCES
    ToolsFixture.h
    MemoryRetrievalTest.cpp
    MemoryToolExecutorTest.cpp
    MemoryToolHandlersTest.cpp
)
