#pragma once

#include "ui/memory/ReferenceSectionSheet.h"

namespace wobblefen {

// The memory inspector's sheet of one reference section: a close control, "Loading…" while the
// section is not there, the path beside the summary, a plain list and each item's source.
class ReferenceSectionView final : public ReferenceSectionSheet {
    Q_OBJECT
public:
    ReferenceSectionView(MemorySheetCoordinator& coordinator, QString path, QWidget* parent = nullptr);
};

} // namespace wobblefen
