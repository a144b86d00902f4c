wobblefen_core_sources(
    Async.h
    Clock.h
    Error.cpp Error.h
    IDPrefix.cpp IDPrefix.h
    Json.cpp Json.h
    JSONValue.cpp JSONValue.h
    Log.cpp Log.h
    SessionBoundary.cpp SessionBoundary.h
    Text.cpp Text.h
    Uuid.cpp Uuid.h
)
