# The chat history and the usage counter.
wobblefen_core_sources(
    ChatHistoryStore.cpp ChatHistoryStore.h
    UsageCounter.cpp UsageCounter.h
)
