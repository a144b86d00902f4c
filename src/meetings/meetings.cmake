# Meeting records and store, audio chunking and encoding, frame sampling.
find_package(PkgConfig REQUIRED)
# GLOBAL: the tests read back the encoded files with libavformat too.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavformat libavutil libswresample)
target_link_libraries(wobblefen_core PRIVATE PkgConfig::FFMPEG)

wobblefen_core_sources(
    AudioChunk.h
    AudioChunker.cpp AudioChunker.h
    AudioChunkerM4A.cpp
    AudioSampleBuffer.h
    AudioSampleConverter.cpp AudioSampleConverter.h
    ChunkNote.cpp ChunkNote.h
    ChunkPlanner.cpp ChunkPlanner.h
    ChunkWindow.h
    FrameHash.cpp FrameHash.h
    FrameSampler.cpp FrameSampler.h
    FrameSamplingPolicy.cpp FrameSamplingPolicy.h
    KeptFrame.h
    MeetingConstants.h
    MeetingNotesStore.cpp MeetingNotesStore.h
    MeetingRecord.cpp MeetingRecord.h
)
