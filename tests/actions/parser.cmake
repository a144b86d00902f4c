wobblefen_add_test(actions_parser_tests SOURCES
    FenceTest.cpp
    PayloadTest.cpp
)
