wobblefen_core_sources(
    MemoryTableOfContents.cpp MemoryTableOfContents.h
    ReferenceItem.cpp ReferenceItem.h
    ReferenceMemoryData.cpp ReferenceMemoryData.h
    ReferenceMemoryStore.cpp ReferenceMemoryStore.h
    ReferencePath.cpp ReferencePath.h
    ReferenceSearchResult.h
    ReferenceSection.cpp ReferenceSection.h
    ReferenceSectionMeta.cpp ReferenceSectionMeta.h
    TOCEntry.cpp TOCEntry.h
)
wobblefen_core_sources(
    MemoryMigration.cpp MemoryMigration.h
    MigrationReport.cpp MigrationReport.h
)
