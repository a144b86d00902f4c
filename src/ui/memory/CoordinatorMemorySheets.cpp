#include "ui/memory/CoordinatorMemorySheets.h"

#include "coordinator/VovCoordinator.h"
#include "librarian/NativeMemoryRetrieval.h"

namespace wobblefen {

const Clock& CoordinatorMemorySheets::clock() const {
    return m_coordinator->clock();
}

ReferenceMemoryStore& CoordinatorMemorySheets::reference() const {
    return m_coordinator->reference();
}

MemoryRetrievalService& CoordinatorMemorySheets::retrieval() const {
    return m_coordinator->retrieval();
}

void CoordinatorMemorySheets::refresh(const QDateTime&) {
    // The coordinator reads the time of its republish from its own clock, the one `now` came from.
    m_coordinator->refresh();
}

} // namespace wobblefen
