wobblefen_add_test(records_a_tests SOURCES
    ChatMessageTest.cpp
    ModesRolesPersonasTest.cpp
    RecordFileChecks.h
)
