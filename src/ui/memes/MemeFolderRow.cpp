#include "ui/memes/MemeFolderRow.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/MemeDrag.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

constexpr int kIconWidth = 16;
constexpr int kIconSize = 12;
constexpr qreal kCornerRadius = 6;
constexpr qreal kTargetStroke = 2;

// A one-line label that keeps the start and the end of its text and loses the middle when short
// of room.
class MiddleElidedLabel final : public KitLabel {
public:
    MiddleElidedLabel(QString text, const DynamicColor& color, const QFont& font, QWidget* parent)
        : KitLabel(text, color, font, parent), m_full(std::move(text)) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(plainToolTip(m_full));
    }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        KitLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

} // namespace

MemeFolderRow::MemeFolderRow(MemeFolder folder, bool isSelected, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_folder(std::move(folder)), m_selected(isSelected),
      m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("memeFolderRow:") + m_folder.id);
    setAccessibleName(m_folder.name);
    setAcceptDrops(bool(m_callbacks.onDropProviders));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);

    auto* icon = new SymbolView(symbolName(), RevizUvera::onBackgroundSoft(), kIconSize, this);
    icon->setFixedSize(kIconWidth, kIconWidth);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->setContentsMargins(0, 0, 0, 0);
    m_name = new MiddleElidedLabel(m_folder.name, RevizUvera::onBackground(), DormFonts::system(13), this);
    m_name->setObjectName(QStringLiteral("memeFolderName"));
    m_count = new KitLabel(countText(), RevizUvera::onBackgroundSoft(), DormFonts::system(10), this);
    m_count->setObjectName(QStringLiteral("memeFolderCount"));
    for (QLabel* label : {static_cast<QLabel*>(m_name), static_cast<QLabel*>(m_count)}) {
        // A click on the text selects the row.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->addWidget(label);
    }
    row->addLayout(text, 1);
    row->addSpacing(4);

    // The switch shows the folder's flag and only reports a flip; the next folder value the
    // editor passes in moves it.
    m_switch = new ToggleSwitch(QString(), this);
    m_switch->setObjectName(QStringLiteral("memeFolderEnabledSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Enabled"));
    m_switch->setFixedSize(ToggleSwitch::kTrackWidth + 2, ToggleSwitch::kTrackHeight + 4);
    m_switch->setOn(m_folder.enabled);
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onSetEnabled)
            m_callbacks.onSetEnabled(!m_folder.enabled);
    });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    if (!m_folder.enabled) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(drawnOpacity());
        setGraphicsEffect(dim);
    }
}

QString MemeFolderRow::symbolName() const {
    if (m_folder.isCommunity)
        return QStringLiteral("cloud");
    return m_folder.id == QLatin1String("my-memes") ? QStringLiteral("house") : QStringLiteral("folder");
}

QString MemeFolderRow::countLine(int entryCount) {
    return QString::number(entryCount) +
           (entryCount == 1 ? QStringLiteral(" meme") : QStringLiteral(" memes"));
}

QString MemeFolderRow::countText() const {
    return countLine(m_folder.entryCount);
}

QString MemeFolderRow::shownName() const {
    return m_name->text();
}

bool MemeFolderRow::accepts(const QMimeData& mime) {
    return mime.hasFormat(QString::fromLatin1(MemeDrag::type)) || MemeDropItem::offersFileOrImage(mime);
}

QList<QAction*> MemeFolderRow::buildMenu(QMenu& menu) {
    menu.setObjectName(QStringLiteral("memeFolderMenu"));
    auto add = [&](const std::function<void()>& callback, const QString& text, const QString& name) {
        if (!callback)
            return static_cast<QAction*>(nullptr);
        QAction* action = menu.addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [callback] { callback(); });
        return action;
    };
    add(m_callbacks.onRename, QStringLiteral("Rename folder\u2026"), QStringLiteral("renameFolderAction"));
    add(m_callbacks.onSubmitPack, QStringLiteral("Submit Folder to Community\u2026"),
        QStringLiteral("submitFolderAction"));
    add(m_callbacks.onUnsubscribe, QStringLiteral("Unsubscribe"), QStringLiteral("unsubscribeAction"));
    if (QAction* remove = add(m_callbacks.onDelete, QStringLiteral("Delete folder\u2026"),
                              QStringLiteral("deleteFolderAction"))) {
        // Marked as the one that destroys something.
        remove->setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("trash"), {14, 14},
                                                  ThemeEnvironment::resolve(RevizUvera::error(), this),
                                                  devicePixelRatioF())));
        remove->setProperty("destructive", true);
    }
    return menu.actions();
}

void MemeFolderRow::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (buildMenu(*menu).isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

void MemeFolderRow::mousePressEvent(QMouseEvent* event) {
    // Taken, so the release comes back here.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void MemeFolderRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_callbacks.onSelect) {
        event->accept();
        m_callbacks.onSelect();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MemeFolderRow::paintEvent(QPaintEvent*) {
    if (!m_selected && !m_targeted)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal inset = kTargetStroke / 2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
    if (m_selected)
        p.fillPath(shape, ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
    if (m_targeted) {
        p.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::highlighter(), this), kTargetStroke));
        p.drawPath(shape);
    }
}

void MemeFolderRow::setTargeted(bool targeted) {
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

void MemeFolderRow::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_callbacks.onDropProviders || !accepts(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void MemeFolderRow::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_callbacks.onDropProviders || !accepts(*event->mimeData()))
        event->ignore();
    else
        event->acceptProposedAction();
}

void MemeFolderRow::dragLeaveEvent(QDragLeaveEvent*) {
    setTargeted(false);
}

void MemeFolderRow::dropEvent(QDropEvent* event) {
    setTargeted(false);
    if (!m_callbacks.onDropProviders || !accepts(*event->mimeData())) {
        event->ignore();
        return;
    }
    // Taken whatever the handler later manages to load.
    event->acceptProposedAction();
    m_callbacks.onDropProviders(MemeDropItem::fromMimeData(*event->mimeData()));
}

} // namespace wobblefen
