# The memory librarian: its request protocol, schemas, extraction, meeting-notes ingestion and
# memory cleanup.
wobblefen_core_sources(
    LibrarianCleanup.cpp
    LibrarianExtraction.cpp
    LibrarianExtractionResult.h
    LibrarianJob.h
    LibrarianSchemas.cpp LibrarianSchemas.h
    LibrarianService.cpp LibrarianService.h
)
