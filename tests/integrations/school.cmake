wobblefen_add_test(school_tests SOURCES
    SchoolTestSupport.h
    SchoolRecordsTest.cpp
    CanvasSyncLogicTest.cpp
    ClassroomSyncLogicTest.cpp
    CanvasServiceTest.cpp
    ClassroomServiceTest.cpp
)
target_compile_definitions(school_tests PRIVATE WOBBLEFEN_SCHOOL_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
