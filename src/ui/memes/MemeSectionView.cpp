#include "ui/memes/MemeSectionView.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/MemeCard.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace wobblefen {

namespace {
constexpr int kGap = 10;
constexpr int kSectionMargin = 8;
constexpr int kHeaderSpacing = 6;
constexpr int kMinGridHeight = 60;
constexpr int kCardHeight = MemeCard::kThumbHeight + 4 + 16;

QFont sectionCaptionFont() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    return font;
}
} // namespace

MemeSectionView::MemeSectionView(Config config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
    setObjectName(QStringLiteral("memeSection:") + (m_config.tag ? *m_config.tag : QStringLiteral("inbox")));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAcceptDrops(!m_config.readOnly);

    m_title = new StampLabel(m_config.title.toUpper(), RevizUvera::onBackground(), 11, this);
    m_count = new KitLabel(headerText(), RevizUvera::onBackgroundSoft(), sectionCaptionFont(), this);
    m_count->setObjectName(QStringLiteral("memeSectionCount"));
    m_count->setWordWrap(true);

    for (const MemeManifestEntry& entry : m_config.entries) {
        const QString file = entry.file;
        std::function<void(const QString&)> move;
        if (m_config.onMove)
            move = [this, file](const QString& folderID) { m_config.onMove(file, folderID); };
        auto* card = new MemeCard(
            entry, m_config.directory, m_config.isInbox, m_config.readOnly, m_config.moveTargets, move,
            [this, file] {
                if (m_config.tag && m_config.onRemoveTag)
                    m_config.onRemoveTag(file, *m_config.tag);
            },
            [this, file] {
                if (m_config.onDelete)
                    m_config.onDelete(file);
            },
            this);
        m_cards << card;
    }
    placeCards();
}

QString MemeSectionView::headerText() const {
    return m_config.entries.isEmpty() ? QStringLiteral("— ") + m_config.hint
                                      : QString::number(m_config.entries.size());
}

int MemeSectionView::columns(int width) const {
    const int inner = width - 2 * kSectionMargin;
    return std::max(1, (inner + kGap) / (MemeCard::kThumbWidth + kGap));
}

int MemeSectionView::countWidth(int width) const {
    return std::max(1, width - m_title->sizeHint().width() - kHeaderSpacing);
}

// A hint longer than the room beside the title wraps under itself, and the grid moves down.
int MemeSectionView::gridTop(int width) const {
    return std::max(m_title->sizeHint().height(), m_count->heightForWidth(countWidth(width))) +
           kHeaderSpacing;
}

QRect MemeSectionView::gridRect(int width) const {
    const int n = int(m_cards.size());
    const int rows = n == 0 ? 0 : (n + columns(width) - 1) / columns(width);
    const int inner = rows == 0 ? 0 : rows * kCardHeight + (rows - 1) * kGap;
    return QRect(0, gridTop(width), width, std::max(kMinGridHeight, inner) + 2 * kSectionMargin);
}

int MemeSectionView::heightForWidth(int width) const {
    return gridRect(width).bottom() + 1;
}

QSize MemeSectionView::sizeHint() const {
    return {400, heightForWidth(400)};
}
QSize MemeSectionView::minimumSizeHint() const {
    return {MemeCard::kThumbWidth + 2 * kSectionMargin,
            heightForWidth(MemeCard::kThumbWidth + 2 * kSectionMargin)};
}

void MemeSectionView::placeCards() {
    // The title and the hint's first line share one middle line.
    m_title->adjustSize();
    const int line = m_count->fontMetrics().height();
    const int middle = std::max(m_title->height(), line) / 2;
    m_title->move(0, middle - m_title->height() / 2);
    const int hintWidth = countWidth(width());
    m_count->setGeometry(m_title->width() + kHeaderSpacing, middle - line / 2, hintWidth,
                         m_count->heightForWidth(hintWidth));

    const int cols = columns(width());
    // Columns share the spare width, cards centred in their cells.
    const int inner = width() - 2 * kSectionMargin;
    const int cell = std::max(MemeCard::kThumbWidth, (inner - (cols - 1) * kGap) / cols);
    const int top = gridTop(width()) + kSectionMargin;
    for (int i = 0; i < m_cards.size(); ++i) {
        const int row = i / cols;
        const int col = i % cols;
        const int x = kSectionMargin + col * (cell + kGap) + (cell - MemeCard::kThumbWidth) / 2;
        m_cards[i]->move(x, top + row * (kCardHeight + kGap));
    }
}

void MemeSectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
}

void MemeSectionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF grid = QRectF(gridRect(width())).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(grid, RevizUvera::cardRadius, RevizUvera::cardRadius);
    p.fillPath(path, ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
    if (m_targeted) {
        p.setPen(QPen(RevizUvera::highlighter(), 2));
        p.drawPath(path);
    }
}

void MemeSectionView::dragEnterEvent(QDragEnterEvent* event) {
    if (m_config.readOnly || !MemeDropItem::offersFileOrImage(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_targeted = true;
    update();
}

void MemeSectionView::dragMoveEvent(QDragMoveEvent* event) {
    if (m_config.readOnly || !MemeDropItem::offersFileOrImage(*event->mimeData()))
        event->ignore();
    else
        event->acceptProposedAction();
}

void MemeSectionView::dragLeaveEvent(QDragLeaveEvent*) {
    m_targeted = false;
    update();
}

void MemeSectionView::dropEvent(QDropEvent* event) {
    m_targeted = false;
    update();
    if (m_config.readOnly || !MemeDropItem::offersFileOrImage(*event->mimeData())) {
        event->ignore();
        return;
    }
    QList<MemeDropItem> items = MemeDropItem::fromMimeData(*event->mimeData());
    // Sections take files and images only; a card dragged here is not for them.
    items.removeIf([](const MemeDropItem& item) { return item.kind == MemeDropItem::Kind::card; });
    event->acceptProposedAction();
    if (m_config.onDrop)
        m_config.onDrop(std::move(items), m_config.tag);
}

} // namespace wobblefen
