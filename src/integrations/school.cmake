wobblefen_core_sources(
    BearerGet.cpp BearerGet.h
    CanvasAssignment.cpp CanvasAssignment.h
    CanvasCourse.cpp CanvasCourse.h
    CanvasDateParser.cpp CanvasDateParser.h
    CanvasError.cpp CanvasError.h
    ClassroomCourse.cpp ClassroomCourse.h
    ClassroomCourseWork.cpp ClassroomCourseWork.h
    ClassroomDateParser.cpp ClassroomDateParser.h
    ClassroomError.cpp ClassroomError.h
    SchoolResponse.cpp SchoolResponse.h
    SchoolSyncState.cpp SchoolSyncState.h
)
