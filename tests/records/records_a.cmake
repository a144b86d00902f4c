wobblefen_add_test(records_a_tests SOURCES
    ModesRolesPersonasTest.cpp
)
