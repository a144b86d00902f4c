wobblefen_core_sources(
    Scheduler.cpp Scheduler.h
    VovCoordinator.cpp VovCoordinator.h
    VovCoordinatorModes.cpp
    VovCoordinatorNotes.cpp
)
