wobblefen_core_sources(
    Async.h
    Clock.h
    CommunityRules.cpp CommunityRules.h
    Error.cpp Error.h
    IDPrefix.cpp IDPrefix.h
    Json.cpp Json.h
    JSONValue.cpp JSONValue.h
    Log.cpp Log.h
    SessionBoundary.cpp SessionBoundary.h
    SyncNames.cpp SyncNames.h
    Text.cpp Text.h
    Uuid.cpp Uuid.h
)
