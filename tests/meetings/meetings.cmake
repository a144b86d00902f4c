wobblefen_add_test(meetings_tests SOURCES
    AudioChunkerTest.cpp
    ChunkPlannerTest.cpp
    FrameSamplingTest.cpp
    MeetingsPrinters.h
    MeetingNotesStoreTest.cpp
    LIBS PkgConfig::FFMPEG
)
