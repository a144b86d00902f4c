#pragma once

#include "core/Async.h"
#include "notes/NotesRequest.h"
#include "notes/NotesResponse.h"

#include <QCoroTask>

namespace wobblefen {

// Writes the notes of one request. Failures are thrown: NoteTakerError, or the transport's error.
// Cancelling aborts a request in flight.
class NotesBackend {
public:
    virtual ~NotesBackend() = default;
    virtual QCoro::Task<NotesResponse> complete(NotesRequest request, CancelToken cancel) = 0;
};

} // namespace wobblefen
