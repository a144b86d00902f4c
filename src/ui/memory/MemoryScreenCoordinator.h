#pragma once

#include "memory/TOCEntry.h"
#include "ui/memory/MemorySheetCoordinator.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace wobblefen {

class VovCoordinator;

// What the memory inspector and the memory review sheet use of the coordinator: its published
// memory state with the change signals (and the memory stores they change directly), the
// coordinator operations that republish by themselves, and everything the detail sheets use.
class MemoryScreenCoordinator : public MemorySheetCoordinator {
public:
    virtual VovCoordinator& coordinator() const = 0;
    // The confirmed reference sections as the screens list them: the coordinator's published table
    // of contents.
    virtual const QList<TOCEntry>& tocEntries() const = 0;

    // Wipes all memory and starts a new daily session.
    virtual QCoro::Task<void> deleteAllMemory() = 0;
    // The whole memory as one plain text.
    virtual QCoro::Task<QString> exportMemoryText() = 0;
    // Rolls the day over now.
    virtual QCoro::Task<void> startNewSession() = 0;
};

} // namespace wobblefen
