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

const QList<TOCEntry>& CoordinatorMemorySheets::tocEntries() const {
    return m_coordinator->tocEntries();
}

QCoro::Task<void> CoordinatorMemorySheets::deleteAllMemory() {
    return m_coordinator->deleteAllMemory();
}

QCoro::Task<QString> CoordinatorMemorySheets::exportMemoryText() {
    return m_coordinator->exportMemoryText();
}

QCoro::Task<void> CoordinatorMemorySheets::startNewSession() {
    return m_coordinator->startNewSession();
}

} // namespace wobblefen
