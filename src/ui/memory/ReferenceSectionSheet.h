#pragma once

#include "memory/ReferenceSection.h"
#include "ui/memory/ReferenceItemRow.h"

#include <QDialog>

#include <optional>

class QStackedWidget;

namespace wobblefen {

class KitLabel;
class MemoryRowList;
class MemorySheetCoordinator;

// One section of reference memory with its items, read from the coordinator's reference store
// when the sheet first shows and again after every removal. While no confirmed section has the
// path the sheet shows its loading element. ReferenceSectionView and ReferenceSectionReviewView
// are its two faces.
class ReferenceSectionSheet : public QDialog {
    Q_OBJECT
public:
    using Variant = ReferenceItemRow::Variant;
    static constexpr QSize kMinimumSize{480, 360};

    const QString& path() const { return m_path; }
    const std::optional<ReferenceSection>& section() const { return m_section; }
    QList<ReferenceItemRow*> rows() const;

    // Reads the section again and shows what the store holds now.
    void load();
    // Removes the item from the store, republishes the coordinator's state and reads the section
    // again; the sheet stays open.
    void removeItem(const QUuid& id);

protected:
    // `coordinator` must outlive the sheet.
    ReferenceSectionSheet(Variant variant, MemorySheetCoordinator& coordinator, QString path,
                          QWidget* parent);

    void showEvent(QShowEvent* event) override;

private:
    void render();

    Variant m_variant;
    MemorySheetCoordinator* m_coordinator;
    QString m_path;
    std::optional<ReferenceSection> m_section;
    bool m_loadedOnce = false;

    QStackedWidget* m_pages;
    KitLabel* m_heading;
    KitLabel* m_caption;
    MemoryRowList* m_list;
};

} // namespace wobblefen
