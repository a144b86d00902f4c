#pragma once

#include "ui/kit/PaperCard.h"

namespace wobblefen {

class PerforatedBorder;

// A paper card of the whitest paper with a perforated edge (corner radius 8).
class DraftCard : public PaperCard {
    Q_OBJECT
public:
    DraftCard(qreal padding, QWidget* content = nullptr, QWidget* parent = nullptr);

    PerforatedBorder* border() const { return m_border; }

private:
    PerforatedBorder* m_border = nullptr;
};

} // namespace wobblefen
