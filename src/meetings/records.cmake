# The meeting record and the notes of its chunks.
wobblefen_core_sources(
    ChunkNote.cpp ChunkNote.h
    MeetingRecord.cpp MeetingRecord.h
)
