wobblefen_add_test(core_tests SOURCES
    AsyncTest.cpp
    CoreHelpersTest.cpp
    JSONValueTest.cpp
    SharedRulesTest.cpp
)
