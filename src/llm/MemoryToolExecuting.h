#pragma once

#include "llm/MemoryToolCall.h"

#include <QList>

#include <QCoroTask>

namespace wobblefen {

// Runs the model's memory and app-data tools for the chat engine.
class MemoryToolExecuting {
public:
    virtual ~MemoryToolExecuting() = default;

    // One result per call, in call order; never fails. Only the first few calls of one list run
    // (the rest are refused), and each successful result text is cut to a bounded length.
    virtual QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) = 0;
};

} // namespace wobblefen
