wobblefen_add_test(memory_tools_tests SOURCES
    ToolsFixture.h
    MemoryRetrievalTest.cpp
    MemoryToolExecutorTest.cpp
    MemoryToolHandlersTest.cpp
)
wobblefen_add_test(vov_data_access_tests SOURCES
    VovDataAccessTest.cpp
)
wobblefen_add_test(chat_tool_round_tests SOURCES
    ChatToolRoundTest.cpp
)
