#include "ui/memes/community/CommunityMemeCard.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/community/CommunityThumbnailLoader.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QtMath>

#include <cmath>

namespace wobblefen {

namespace {

constexpr int kBadge = 18;      // the corner circle of the plus button and the add's indicator
constexpr int kCornerInset = 4; // from the thumbnail's top trailing corner
constexpr int kSpinnerIntervalMs = 90;
constexpr qreal kBadgeOpacity = 0.75;

QFont communityCardCaptionFont() {
    return DormFonts::system(10);
}

QRect badgeRect() {
    return {CommunityMemeCard::kThumbWidth - kCornerInset - kBadge, kCornerInset, kBadge, kBadge};
}

} // namespace

void drawCommunitySpinner(QPainter& p, const QRectF& box, const QColor& colour, int phase) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center());
    const qreal radius = std::min(box.width(), box.height()) / 2;
    for (int i = 0; i < kSpinnerSpokes; ++i) {
        QColor c = colour;
        c.setAlphaF(colour.alphaF() * (0.25 + 0.75 * ((i + kSpinnerSpokes - phase) % kSpinnerSpokes) /
                                                  qreal(kSpinnerSpokes - 1)));
        p.setPen(QPen(c, std::max(1.5, radius / 4), Qt::SolidLine, Qt::RoundCap));
        const qreal angle = 2 * M_PI * i / kSpinnerSpokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        p.drawLine(direction * radius * 0.45, direction * radius);
    }
    p.restore();
}

CommunityMemeCard::CommunityMemeCard(CommunityMeme meme, std::optional<QUrl> imageURL, bool isAdding,
                                     std::function<void()> onAdd, CommunityThumbnailLoader* loader,
                                     QWidget* parent)
    : QWidget(parent), m_meme(std::move(meme)), m_imageURL(std::move(imageURL)), m_isAdding(isAdding),
      m_onAdd(std::move(onAdd)), m_loader(loader) {
    setObjectName(QStringLiteral("communityMemeCard"));
    setFixedSize(kThumbWidth, kHeight);
    setAttribute(Qt::WA_Hover);
    // The whole name, which the caption may shorten; escaped, since the catalogue's text is never
    // markup.
    setToolTip(QStringLiteral("<p>") + m_meme.filename.toHtmlEscaped() + QStringLiteral("</p>"));

    m_plus = new QToolButton(this);
    m_plus->setObjectName(QStringLiteral("communityMemeAddButton"));
    m_plus->setText(QStringLiteral("+"));
    m_plus->setToolTip(QStringLiteral("Add to My Memes"));
    m_plus->setAccessibleName(QStringLiteral("Add to My Memes"));
    m_plus->setAutoRaise(true);
    m_plus->setCursor(Qt::PointingHandCursor);
    m_plus->setFixedSize(kBadge, kBadge);
    m_plus->move(badgeRect().topLeft());
    const QColor ink = RevizUvera::ink();
    m_plus->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; padding: 0;"
                                         " font: bold 13px; background: rgba(%2,%3,%4,%5); color: %6; }")
                              .arg(kBadge / 2)
                              .arg(ink.red())
                              .arg(ink.green())
                              .arg(ink.blue())
                              .arg(int(255 * kBadgeOpacity))
                              .arg(RevizUvera::paper().name()));
    m_plus->hide();
    connect(m_plus, &QToolButton::clicked, this, [this] {
        if (m_onAdd)
            m_onAdd();
    });
}

void CommunityMemeCard::setAdding(bool adding) {
    if (m_isAdding == adding)
        return;
    m_isAdding = adding;
    syncOverlay();
    syncSpinner();
    update();
}

bool CommunityMemeCard::spinning() const {
    return m_isAdding || (m_requested && m_thumbnail == Thumbnail::notLoaded);
}

void CommunityMemeCard::syncOverlay() {
    m_plus->setVisible(m_hovering && !m_isAdding);
}

void CommunityMemeCard::syncSpinner() {
    const bool run = spinning() && isVisible();
    if (run && !m_spinner) {
        m_spinner = new QTimer(this);
        m_spinner->setInterval(kSpinnerIntervalMs);
        connect(m_spinner, &QTimer::timeout, this, [this] {
            m_spinPhase = (m_spinPhase + 1) % kSpinnerSpokes;
            update(QRect(0, 0, kThumbWidth, kThumbHeight));
        });
    }
    if (!m_spinner)
        return;
    if (run && !m_spinner->isActive())
        m_spinner->start();
    else if (!run)
        m_spinner->stop();
}

// Only a card that is drawn, that is one in sight, asks for its image.
void CommunityMemeCard::requestThumbnail() {
    if (m_requested || !m_imageURL || !m_loader)
        return;
    m_requested = true;
    const qreal ratio = devicePixelRatioF();
    const QSize size(qCeil(kThumbWidth * ratio), qCeil(kThumbHeight * ratio));
    QPointer<CommunityMemeCard> self(this);
    m_loader->load(*m_imageURL, size, this, [self, ratio](QImage image) {
        if (!self)
            return;
        image.setDevicePixelRatio(ratio);
        self->m_image = image;
        self->m_thumbnail = image.isNull() ? Thumbnail::failed : Thumbnail::loaded;
        self->syncSpinner();
        self->update();
        Q_EMIT self->thumbnailChanged();
    });
    // The loader may have answered at once.
    syncSpinner();
}

void CommunityMemeCard::paintEvent(QPaintEvent*) {
    requestThumbnail();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF thumb(0.5, 0.5, kThumbWidth - 1, kThumbHeight - 1);
    QPainterPath clip;
    clip.addRoundedRect(thumb, RevizUvera::fieldRadius, RevizUvera::fieldRadius);
    const QPointF centre(kThumbWidth / 2.0, kThumbHeight / 2.0);
    if (m_thumbnail == Thumbnail::loaded) {
        p.save();
        p.setClipPath(clip);
        p.drawImage(QRectF(0, 0, kThumbWidth, kThumbHeight), m_image);
        p.restore();
    } else {
        p.fillPath(clip, RevizUvera::paperCream());
        if (m_thumbnail == Thumbnail::failed) {
            QPainterPath triangle;
            triangle.moveTo(centre + QPointF(0, -11));
            triangle.lineTo(centre + QPointF(12, 10));
            triangle.lineTo(centre + QPointF(-12, 10));
            triangle.closeSubpath();
            p.setPen(QPen(RevizUvera::redInk(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(triangle);
            p.drawLine(centre + QPointF(0, -4), centre + QPointF(0, 3));
            p.drawPoint(centre + QPointF(0, 7));
        } else {
            drawCommunitySpinner(p, QRectF(centre - QPointF(8, 8), QSizeF(16, 16)), RevizUvera::inkSoft(),
                                 m_requested ? m_spinPhase : 0);
        }
    }
    p.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);

    if (m_isAdding) {
        const QRectF badge(badgeRect());
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(RevizUvera::ink(), kBadgeOpacity));
        p.drawEllipse(badge);
        drawCommunitySpinner(p, badge.adjusted(3, 3, -3, -3), RevizUvera::paper(), m_spinPhase);
    }

    p.setFont(communityCardCaptionFont());
    p.setPen(ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
    const QRect caption(0, kThumbHeight + kSpacing, kThumbWidth, kCaptionHeight);
    p.drawText(
        caption, Qt::AlignCenter,
        QFontMetrics(communityCardCaptionFont()).elidedText(m_meme.filename, Qt::ElideMiddle, kThumbWidth));
}

void CommunityMemeCard::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    syncOverlay();
    QWidget::enterEvent(event);
}

void CommunityMemeCard::leaveEvent(QEvent* event) {
    m_hovering = false;
    syncOverlay();
    QWidget::leaveEvent(event);
}

void CommunityMemeCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncSpinner();
}

void CommunityMemeCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_spinner)
        m_spinner->stop();
}

QAction* CommunityMemeCard::buildMenu(QMenu& menu) {
    menu.setObjectName(QStringLiteral("communityMemeMenu"));
    QAction* add = menu.addAction(QStringLiteral("Add to My Memes"));
    add->setObjectName(QStringLiteral("communityMemeAddAction"));
    connect(add, &QAction::triggered, this, [this] {
        if (m_onAdd)
            m_onAdd();
    });
    return add;
}

void CommunityMemeCard::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    buildMenu(*menu);
    menu->popup(event->globalPos());
}

} // namespace wobblefen
