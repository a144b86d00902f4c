# The model's memory and app-data tools: retrieval, the executor and its handlers, and read-only
# access to the user's registered folders.
wobblefen_core_sources(
    MemoryRetrievalService.cpp MemoryRetrievalService.h
    MemoryToolExecutor.cpp MemoryToolExecutor.h
    MemoryToolHandlers.cpp
    MemoryToolLogEntry.cpp MemoryToolLogEntry.h
    NativeMemoryRetrieval.cpp NativeMemoryRetrieval.h
    VovDataAccessLogic.cpp VovDataAccessLogic.h
    VovDataAccessService.cpp VovDataAccessService.h
)
