wobblefen_add_test(actions_parser_tests SOURCES
    ActionsTest.cpp
    FenceTest.cpp
    PayloadTest.cpp
    ToolBlockTest.cpp
)
