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

void CoordinatorMemorySheets::refresh(const QDateTime& now) {
    m_coordinator->refresh(now);
}

} // namespace wobblefen
