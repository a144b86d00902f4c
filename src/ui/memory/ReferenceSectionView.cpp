#include "ui/memory/ReferenceSectionView.h"

namespace wobblefen {

ReferenceSectionView::ReferenceSectionView(MemorySheetCoordinator& coordinator, QString path, QWidget* parent)
    : ReferenceSectionSheet(Variant::inspector, coordinator, std::move(path), parent) {}

} // namespace wobblefen
