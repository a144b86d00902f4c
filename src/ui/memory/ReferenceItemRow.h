#pragma once

#include "memory/ReferenceItem.h"

#include <QWidget>

class QPushButton;

namespace wobblefen {

class KitLabel;

// One reference item in a section sheet: its title, summary, details line and footer, with the
// button that removes it at the trailing edge. The inspector's row names the item's source in its
// footer and says "Delete"; the review's row leaves the source out and says "Forget".
class ReferenceItemRow final : public QWidget {
    Q_OBJECT
public:
    enum class Variant { inspector, review };

    ReferenceItemRow(Variant variant, const ReferenceItem& item, QWidget* parent = nullptr);

    const QUuid& itemID() const { return m_itemID; }
    QPushButton* removeButton() const { return m_remove; }
    // The lines shown, top to bottom.
    QStringList lines() const;

    // "source: <source> · updated <date>" or "updated <date>".
    static QString footer(Variant variant, const ReferenceItem& item);

Q_SIGNALS:
    void removeRequested(const QUuid& id);

private:
    QUuid m_itemID;
    QList<KitLabel*> m_lines;
    QPushButton* m_remove;
};

} // namespace wobblefen
