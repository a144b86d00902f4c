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
    SchoolStateStore.cpp SchoolStateStore.h
    SchoolSyncState.cpp SchoolSyncState.h
)
wobblefen_core_sources(
    CanvasService.cpp CanvasService.h
    CanvasSyncLogic.cpp CanvasSyncLogic.h
    ClassroomSyncLogic.cpp ClassroomSyncLogic.h
    GoogleClassroomService.cpp GoogleClassroomService.h
    SchoolItems.cpp SchoolItems.h
    SyncDueRule.cpp SyncDueRule.h
)
