#include "ui/memes/community/CommunityMemeGrid.h"

#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/community/CommunityMemeCard.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace wobblefen {

namespace {
constexpr int kCardWidth = CommunityMemeCard::kThumbWidth;
constexpr int kRowHeight = CommunityMemeCard::kHeight;
} // namespace

CommunityMemeGrid::CommunityMemeGrid(QList<CommunityMeme> memes, CardFactory makeCard, QWidget* parent)
    : QWidget(parent), m_memes(std::move(memes)), m_makeCard(std::move(makeCard)) {
    setObjectName(QStringLiteral("communityMemeGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_cards.resize(m_memes.size(), nullptr);
}

QList<CommunityMemeCard*> CommunityMemeGrid::cards() const {
    QList<CommunityMemeCard*> made;
    for (CommunityMemeCard* card : m_cards)
        if (card)
            made << card;
    return made;
}

int CommunityMemeGrid::columns(int width) const {
    const int inner = width - 2 * kInset;
    return std::max(1, (inner + kGap) / (kCardWidth + kGap));
}

int CommunityMemeGrid::rows(int width) const {
    const int n = int(m_memes.size());
    return n == 0 ? 0 : (n + columns(width) - 1) / columns(width);
}

int CommunityMemeGrid::heightForWidth(int width) const {
    const int r = rows(width);
    const int inner = r == 0 ? 0 : r * kRowHeight + (r - 1) * kGap;
    return std::max(kMinHeight, inner + 2 * kInset);
}

QSize CommunityMemeGrid::sizeHint() const {
    return {400, heightForWidth(400)};
}

// Its height follows its width; the least it asks for must not be the height of one tall column,
// which would make the scroll area as tall as every folder in one column.
QSize CommunityMemeGrid::minimumSizeHint() const {
    return {kCardWidth + 2 * kInset, kMinHeight};
}

QPoint CommunityMemeGrid::cardPosition(int index) const {
    const int cols = columns(width());
    // Columns share the spare width; each card sits in the middle of its cell.
    const int inner = width() - 2 * kInset;
    const int cell = std::max(kCardWidth, (inner - (cols - 1) * kGap) / cols);
    const int row = index / cols;
    const int col = index % cols;
    return {kInset + col * (cell + kGap) + (cell - kCardWidth) / 2, kInset + row * (kRowHeight + kGap)};
}

void CommunityMemeGrid::placeCards() {
    for (int i = 0; i < m_cards.size(); ++i)
        if (m_cards[i])
            m_cards[i]->move(cardPosition(i));
}

void CommunityMemeGrid::ensureCards() {
    m_ensureScheduled = false;
    if (!isVisible() || m_memes.isEmpty())
        return;
    const QRect sight = visibleRegion().boundingRect();
    if (sight.isEmpty())
        return;
    const int cols = columns(width());
    const int rowPitch = kRowHeight + kGap;
    const int firstRow = std::max(0, (sight.top() - kInset) / rowPitch);
    // The row after the last one in sight is made too, so scrolling shows no empty cells.
    const int lastRow = std::min(rows(width()) - 1, (sight.bottom() - kInset) / rowPitch + 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int i = row * cols + col;
            if (i >= m_memes.size())
                break;
            if (m_cards[i])
                continue;
            CommunityMemeCard* card = m_makeCard(m_memes[i], this);
            m_cards[i] = card;
            card->move(cardPosition(i));
            card->show();
        }
    }
}

void CommunityMemeGrid::scheduleEnsure() {
    if (m_ensureScheduled)
        return;
    m_ensureScheduled = true;
    QTimer::singleShot(0, this, &CommunityMemeGrid::ensureCards);
}

void CommunityMemeGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
    scheduleEnsure();
}

void CommunityMemeGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleEnsure();
}

void CommunityMemeGrid::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), RevizUvera::cardRadius, RevizUvera::cardRadius);
    p.fillPath(path, ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
    // A part that came into sight without a scroll (a window grown taller) gets its cards next.
    const int cols = columns(width());
    const int rowPitch = kRowHeight + kGap;
    const int first = std::max(0, (event->rect().top() - kInset) / rowPitch) * cols;
    const int last = std::min(int(m_cards.size()) - 1, ((event->rect().bottom() - kInset) / rowPitch + 1) * cols - 1);
    for (int i = first; i <= last; ++i) {
        if (!m_cards[i]) {
            scheduleEnsure();
            break;
        }
    }
}

} // namespace wobblefen
