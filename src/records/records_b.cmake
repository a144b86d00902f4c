# Memory note and pattern records.
wobblefen_core_sources(
    MemoryCategory.cpp MemoryCategory.h
    MemoryKind.h
    MemoryNote.cpp MemoryNote.h
    MemorySource.h
    MemoryStatus.h
    PatternNote.cpp PatternNote.h
    UuidList.cpp UuidList.h
)
