wobblefen_add_test(records_a_tests SOURCES
    ActivitySessionTest.cpp
    ChatMessageTest.cpp
    ConfigRecordsTest.cpp
    ModesRolesPersonasTest.cpp
    RecordFileChecks.h
    VovCategoryTest.cpp
)
