#include "ui/memory/ReferenceSectionReviewView.h"

namespace wobblefen {

ReferenceSectionReviewView::ReferenceSectionReviewView(MemorySheetCoordinator& coordinator, QString path,
                                                       QWidget* parent)
    : ReferenceSectionSheet(Variant::review, coordinator, std::move(path), parent) {}

} // namespace wobblefen
