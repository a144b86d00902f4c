# Memory note and pattern records; accountability rule and intervention records.
wobblefen_core_sources(
    InterventionOutcome.h
    InterventionRecord.cpp InterventionRecord.h
    InterventionStyle.h
    MemoryCategory.cpp MemoryCategory.h
    MemoryKind.h
    MemoryNote.cpp MemoryNote.h
    MemorySource.h
    MemoryStatus.h
    PatternNote.cpp PatternNote.h
    TimeWindow.cpp TimeWindow.h
    UuidList.cpp UuidList.h
)
