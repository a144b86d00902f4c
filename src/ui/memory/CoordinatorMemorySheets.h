#pragma once

#include "ui/memory/MemoryScreenCoordinator.h"

namespace wobblefen {

class VovCoordinator;

// The coordinator as the memory screens and their detail sheets see it.
class CoordinatorMemorySheets final : public MemoryScreenCoordinator {
public:
    // `coordinator` must outlive this object.
    explicit CoordinatorMemorySheets(VovCoordinator& coordinator) : m_coordinator(&coordinator) {}

    const Clock& clock() const override;
    ReferenceMemoryStore& reference() const override;
    MemoryRetrievalService& retrieval() const override;
    void refresh(const QDateTime& now) override;

    VovCoordinator& coordinator() const override { return *m_coordinator; }
    const QList<TOCEntry>& tocEntries() const override;
    QCoro::Task<void> deleteAllMemory() override;
    QCoro::Task<QString> exportMemoryText() override;
    QCoro::Task<void> startNewSession() override;

private:
    VovCoordinator* m_coordinator;
};

} // namespace wobblefen
