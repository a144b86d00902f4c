#pragma once

#include "ui/memory/MemorySheetCoordinator.h"

namespace wobblefen {

class VovCoordinator;

// The coordinator as the memory detail sheets see it.
class CoordinatorMemorySheets final : public MemorySheetCoordinator {
public:
    // `coordinator` must outlive this object.
    explicit CoordinatorMemorySheets(VovCoordinator& coordinator) : m_coordinator(&coordinator) {}

    const Clock& clock() const override;
    ReferenceMemoryStore& reference() const override;
    MemoryRetrievalService& retrieval() const override;
    void refresh(const QDateTime& now) override;

private:
    VovCoordinator* m_coordinator;
};

} // namespace wobblefen
