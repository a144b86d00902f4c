# Memory note and pattern records; accountability rule and intervention records.
wobblefen_core_sources(
    AccountabilityRule.cpp AccountabilityRule.h
    InterventionOutcome.h
    InterventionRecord.cpp InterventionRecord.h
    InterventionStyle.h
    MemoryCategory.cpp MemoryCategory.h
    MemoryKind.h
    MemoryNote.cpp MemoryNote.h
    MemorySource.h
    MemoryStatus.h
    PatternNote.cpp PatternNote.h
    RuleTrigger.cpp RuleTrigger.h
    TimeWindow.cpp TimeWindow.h
    UuidList.cpp UuidList.h
)
