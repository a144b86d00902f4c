#pragma once

#include "ui/memory/ReferenceSectionSheet.h"

namespace wobblefen {

// The memory review sheet's plainer sheet of one reference section: a progress indicator while
// the section is not there, the summary alone, an inset list and no sources. It has no close
// control of its own: Escape and the window's close button close it.
class ReferenceSectionReviewView final : public ReferenceSectionSheet {
    Q_OBJECT
public:
    ReferenceSectionReviewView(MemorySheetCoordinator& coordinator, QString path, QWidget* parent = nullptr);
};

} // namespace wobblefen
