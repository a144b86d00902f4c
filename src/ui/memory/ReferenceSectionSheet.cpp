#include "ui/memory/ReferenceSectionSheet.h"

#include "memory/ReferenceMemoryStore.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/memory/MemoryRowList.h"
#include "ui/memory/MemorySheetCoordinator.h"
#include "ui/memory/MemorySheetStyle.h"

#include "core/Clock.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

ReferenceSectionSheet::ReferenceSectionSheet(Variant variant, MemorySheetCoordinator& coordinator,
                                             QString path, QWidget* parent)
    : QDialog(parent), m_variant(variant), m_coordinator(&coordinator), m_path(std::move(path)) {
    const bool review = variant == Variant::review;
    setObjectName(review ? QStringLiteral("referenceSectionReviewView")
                         : QStringLiteral("referenceSectionView"));
    prepareSheet(this, kMinimumSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(kSpacing);
    if (!review) {
        auto* bar = new QHBoxLayout;
        bar->addStretch();
        bar->addWidget(new RurezCloseButton(this));
        stack->addLayout(bar);
    }

    m_pages = new QStackedWidget(this);
    stack->addWidget(m_pages, 1);

    // Loading: "Loading…" in the inspector, a progress indicator in the review.
    auto* loading = new QWidget(m_pages);
    loading->setObjectName(QStringLiteral("loadingPage"));
    auto* loadingLayout = new QVBoxLayout(loading);
    if (review) {
        loadingLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        loadingLayout->addWidget(progressIndicator(loading), 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        loadingLayout->setContentsMargins(0, 0, 0, 0);
        KitLabel* label =
            text(QStringLiteral("Loading\u2026"), RevizUvera::onBackground(), callout(), loading);
        label->setObjectName(QStringLiteral("loadingText"));
        loadingLayout->addWidget(label, 0, Qt::AlignTop);
    }
    loadingLayout->addStretch();
    m_pages->addWidget(loading);

    auto* content = new QWidget(m_pages);
    content->setObjectName(QStringLiteral("sectionPage"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(kSpacing);
    m_heading = text(QString(), RevizUvera::onBackground(), headline(), content);
    m_heading->setObjectName(QStringLiteral("sectionTitle"));
    m_caption = dimmed(QString(), small(), content);
    m_caption->setObjectName(QStringLiteral("sectionCaption"));
    contentLayout->addWidget(m_heading);
    contentLayout->addWidget(m_caption);

    QScrollArea* scroll = scrollArea(QStringLiteral("itemScrollArea"), content);
    auto* scrolled = new QWidget(scroll);
    auto* scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new MemoryRowList(review ? MemoryRowList::Style::inset : MemoryRowList::Style::plain,
                               review ? QStringLiteral("Nothing in this section yet.")
                                      : QStringLiteral("No items in this section yet."),
                               scrolled);
    scrolledLayout->addWidget(m_list);
    scrolledLayout->addStretch();
    scroll->setWidget(scrolled);
    scrolled->setAutoFillBackground(false);
    contentLayout->addWidget(scroll, 1);
    m_pages->addWidget(content);

    render();
}

QList<ReferenceItemRow*> ReferenceSectionSheet::rows() const {
    QList<ReferenceItemRow*> rows;
    for (QWidget* row : m_list->rows())
        rows << static_cast<ReferenceItemRow*>(row);
    return rows;
}

void ReferenceSectionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!std::exchange(m_loadedOnce, true))
        load();
}

void ReferenceSectionSheet::load() {
    m_section = m_coordinator->reference().readSection(m_path);
    render();
}

void ReferenceSectionSheet::removeItem(const QUuid& id) {
    m_coordinator->reference().deleteItem(id);
    m_coordinator->refresh(m_coordinator->clock().now());
    load();
}

void ReferenceSectionSheet::render() {
    if (!m_section) {
        m_pages->setCurrentIndex(0);
        m_list->setRows({});
        return;
    }
    const ReferenceSectionMeta& meta = m_section->meta;
    m_heading->setText(meta.title);
    m_caption->setText(m_variant == Variant::review ? meta.summary
                                                    : meta.path + QStringLiteral(" \u2014 ") + meta.summary);
    QList<QWidget*> rows;
    for (const ReferenceItem& item : m_section->items) {
        auto* row = new ReferenceItemRow(m_variant, item);
        connect(row, &ReferenceItemRow::removeRequested, this, &ReferenceSectionSheet::removeItem);
        rows << row;
    }
    m_list->setRows(rows);
    m_pages->setCurrentIndex(1);
}

} // namespace wobblefen
