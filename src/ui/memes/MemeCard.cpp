#include "ui/memes/MemeCard.h"

#include "ui/kit/PlainText.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/MemeDrag.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QtConcurrent>

namespace wobblefen {

namespace {
constexpr int kCaptionHeight = 16;
constexpr int kCardSpacing = 4;

QFont cardCaptionFont() {
    QFont font = QApplication::font();
    font.setPixelSize(11);
    return font;
}
} // namespace

MemeCard::MemeCard(MemeManifestEntry entry, QString directory, bool isInbox, bool readOnly,
                   QList<MemeFolder> moveTargets, std::function<void(const QString&)> onMove,
                   std::function<void()> onRemove, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_directory(std::move(directory)), m_isInbox(isInbox),
      m_readOnly(readOnly), m_moveTargets(std::move(moveTargets)), m_onMove(std::move(onMove)),
      m_onRemove(std::move(onRemove)), m_onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("memeCard"));
    setFixedSize(kThumbWidth, kThumbHeight + kCardSpacing + kCaptionHeight);
    setToolTip(plainToolTip(caption()));
}

// Made on first hover: a folder of thousands of memes should not pay for a styled button per card.
QToolButton* MemeCard::cornerButton() {
    if (m_readOnly || m_corner)
        return m_corner;
    m_corner = new QToolButton(this);
    m_corner->setObjectName(QStringLiteral("memeCardCornerButton"));
    m_corner->setText(m_isInbox ? QStringLiteral("🗑") : QStringLiteral("✕"));
    m_corner->setToolTip(m_isInbox ? QStringLiteral("Delete meme")
                                   : QStringLiteral("Remove from this section"));
    m_corner->setAutoRaise(true);
    m_corner->setCursor(Qt::PointingHandCursor);
    m_corner->setFixedSize(18, 18);
    m_corner->move(kThumbWidth - 18 - 4, 4);
    m_corner->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 9px; font: bold 9px;"
                                           " background: rgba(%1,%2,%3,191); color: %4; }")
                                .arg(RevizUvera::ink().red())
                                .arg(RevizUvera::ink().green())
                                .arg(RevizUvera::ink().blue())
                                .arg(RevizUvera::paper().name()));
    connect(m_corner, &QToolButton::clicked, this, [this] {
        if (m_isInbox) {
            if (m_onDelete)
                m_onDelete();
        } else if (m_onRemove) {
            m_onRemove();
        }
    });

    return m_corner;
}

QString MemeCard::caption() const {
    return m_entry.name && !m_entry.name->isEmpty() ? *m_entry.name : m_entry.file;
}

QImage MemeCard::readThumbnail(const QString& directory, const QString& file) {
    if (!MemeDrag::isPlainFileName(file))
        return {};
    QImageReader reader(QDir(directory).filePath(file));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const QSize frame(kThumbWidth, kThumbHeight);
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(size.scaled(frame, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(frame, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((image.width() - frame.width()) / 2, (image.height() - frame.height()) / 2,
                     frame.width(), frame.height());
    return image.copy(crop);
}

void MemeCard::startThumbnail() {
    if (m_requested)
        return;
    m_requested = true;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        m_thumbnail = watcher->result();
        m_loaded = true;
        watcher->deleteLater();
        update();
        Q_EMIT thumbnailReady();
    });
    watcher->setFuture(QtConcurrent::run(&MemeCard::readThumbnail, m_directory, m_entry.file));
}

void MemeCard::paintEvent(QPaintEvent*) {
    startThumbnail();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF thumb(0.5, 0.5, kThumbWidth - 1, kThumbHeight - 1);
    QPainterPath clip;
    clip.addRoundedRect(thumb, RevizUvera::fieldRadius, RevizUvera::fieldRadius);
    if (m_loaded && !m_thumbnail.isNull()) {
        p.save();
        p.setClipPath(clip);
        p.drawImage(QRect(0, 0, kThumbWidth, kThumbHeight), m_thumbnail);
        p.restore();
    } else if (m_loaded) {
        p.fillPath(clip, RevizUvera::paperCream());
        // The warning triangle.
        const QPointF c(kThumbWidth / 2.0, kThumbHeight / 2.0);
        QPainterPath tri;
        tri.moveTo(c + QPointF(0, -11));
        tri.lineTo(c + QPointF(12, 10));
        tri.lineTo(c + QPointF(-12, 10));
        tri.closeSubpath();
        p.setPen(QPen(RevizUvera::redInk(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tri);
        p.drawLine(c + QPointF(0, -4), c + QPointF(0, 3));
        p.drawPoint(c + QPointF(0, 7));
    }
    p.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);

    p.setFont(cardCaptionFont());
    p.setPen(ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
    const QRect captionRect(0, kThumbHeight + kCardSpacing, kThumbWidth, kCaptionHeight);
    p.drawText(captionRect, Qt::AlignCenter,
               QFontMetrics(cardCaptionFont()).elidedText(caption(), Qt::ElideMiddle, kThumbWidth));
}

void MemeCard::enterEvent(QEnterEvent* event) {
    if (QToolButton* corner = cornerButton())
        corner->show();
    QWidget::enterEvent(event);
}

void MemeCard::leaveEvent(QEvent* event) {
    if (m_corner)
        m_corner->hide();
    QWidget::leaveEvent(event);
}

QList<QAction*> MemeCard::buildMenu(QMenu& menu) {
    if (m_readOnly)
        return {};
    menu.setObjectName(QStringLiteral("memeCardMenu"));
    if (m_onMove && !m_moveTargets.isEmpty()) {
        QMenu* move = menu.addMenu(QStringLiteral("Move to"));
        move->setObjectName(QStringLiteral("memeCardMoveMenu"));
        for (const MemeFolder& folder : m_moveTargets) {
            QAction* action = move->addAction(folder.name);
            action->setObjectName(QStringLiteral("moveTo:") + folder.id);
            const QString id = folder.id;
            connect(action, &QAction::triggered, this, [this, id] { m_onMove(id); });
        }
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete meme"));
    remove->setObjectName(QStringLiteral("memeCardDelete"));
    connect(remove, &QAction::triggered, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
    return menu.actions();
}

void MemeCard::contextMenuEvent(QContextMenuEvent* event) {
    if (m_readOnly)
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    buildMenu(*menu);
    menu->popup(event->globalPos());
}

QMimeData* MemeCard::dragPayload() const {
    if (m_readOnly)
        return nullptr;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(MemeDrag::type), m_entry.file.toUtf8());
    return mime;
}

void MemeCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressPos = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void MemeCard::mouseMoveEvent(QMouseEvent* event) {
    if (m_readOnly || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragPayload());
    if (m_loaded && !m_thumbnail.isNull())
        drag->setPixmap(QPixmap::fromImage(m_thumbnail.scaled(48, 32, Qt::KeepAspectRatio)));
    drag->exec(Qt::MoveAction);
}

} // namespace wobblefen
