#include "ui/kit/DraftCard.h"

#include "ui/kit/PerforatedBorder.h"
#include "ui/kit/RevizUvera.h"

namespace wobblefen {

DraftCard::DraftCard(qreal padding, QWidget* content, QWidget* parent)
    : PaperCard(padding, RevizUvera::paperWhite(), content, parent) {
    m_border = perforatedBorder(this, RevizUvera::cardRadius);
}

} // namespace wobblefen
