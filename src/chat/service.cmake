# The chat service and the small interfaces by which it reaches its neighbours.
wobblefen_core_sources(
    ChatBookkeeping.cpp
    ChatCollaborators.h
    ChatReplyLoop.cpp
    ChatRetrieval.cpp
    ChatRouting.cpp
    ChatService.cpp ChatService.h
    ChatToolList.cpp
    ChatTurn.cpp ChatTurn.h
    TurnCancelled.h
    ../librarian/MemoryToolCall.h
    ../librarian/MemoryToolExecuting.h
    ../situation/CapturedScreenshot.h
    ../situation/ScreenCaptureError.h
    ../situation/ScreenCapturing.h
)
