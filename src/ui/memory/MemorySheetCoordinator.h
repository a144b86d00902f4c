#pragma once

#include <QDateTime>

namespace wobblefen {

class Clock;
class MemoryRetrievalService;
class ReferenceMemoryStore;

// What the memory detail sheets use of the coordinator: its reference store and retrieval, its
// clock, and the republish that follows every change a sheet makes. The presenter keeps it alive
// for as long as a sheet is open.
class MemorySheetCoordinator {
public:
    virtual ~MemorySheetCoordinator() = default;

    virtual const Clock& clock() const = 0;
    virtual ReferenceMemoryStore& reference() const = 0;
    virtual MemoryRetrievalService& retrieval() const = 0;
    // Republishes the coordinator's view state from the stores, so that the other memory screens
    // show the change just made.
    virtual void refresh(const QDateTime& now) = 0;
};

} // namespace wobblefen
