#include "ui/memory/MemoryListParts.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memory/MemorySheetStyle.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

MemoryRowButton::MemoryRowButton(QWidget* parent) : FocusRingButton(parent) {
    // A button's children would take its button colours; these rows read as list text.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize MemoryRowButton::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize();
}

QSize MemoryRowButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize();
}

bool MemoryRowButton::hasHeightForWidth() const {
    return layout() && layout()->hasHeightForWidth();
}

int MemoryRowButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void MemoryRowButton::paintEvent(QPaintEvent*) {
    if (!m_hovered && !isDown() && !showsFocusRing())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor wash = ThemeEnvironment::resolve(RevizUvera::onBackground(), this);
    wash.setAlphaF(isDown() ? 0.10f : 0.05f);
    QPainterPath shape;
    shape.addRoundedRect(area, RevizUvera::fieldRadius, RevizUvera::fieldRadius);
    painter.fillPath(shape, wash);
    if (showsFocusRing()) {
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 2));
        painter.drawPath(shape);
    }
}

void MemoryRowButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    FocusRingButton::enterEvent(event);
}

void MemoryRowButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    FocusRingButton::leaveEvent(event);
}

MemoryListSection::MemoryListSection(const QString& objectName, QWidget* header, KeyedRowColumn::Style style,
                                     const QString& emptyText, QWidget* parent)
    : QWidget(parent), m_header(header) {
    setObjectName(objectName);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    if (m_header) {
        m_header->setParent(this);
        stack->addWidget(m_header);
    }
    m_column = new KeyedRowColumn(style, this);
    stack->addWidget(m_column);
    if (!emptyText.isEmpty()) {
        m_empty = dimmed(emptyText, callout(), this);
        m_empty->setObjectName(QStringLiteral("emptyListText"));
        m_empty->setContentsMargins(0, kRowPadding / 2, 0, kRowPadding / 2);
        stack->addWidget(m_empty);
    }
}

void MemoryListSection::setRows(const QList<QWidget*>& rows) {
    m_column->setRows(rows);
    m_column->setVisible(!rows.isEmpty());
    if (m_empty)
        m_empty->setVisible(rows.isEmpty());
}

namespace MemoryListParts {

KitLabel* sectionHeader(const QString& text, QWidget* parent) {
    KitLabel* label = MemorySheetStyle::text(text, RevizUvera::onBackgroundSoft(), subheadline(true), parent);
    label->setObjectName(QStringLiteral("sectionHeader"));
    return label;
}

KitLabel* categoryHeader(const QString& text, QWidget* parent) {
    auto* label = new StampLabel(text, RevizUvera::annotationOnBackground(), 10.5, parent);
    label->setObjectName(QStringLiteral("categoryHeader"));
    return label;
}

KitLabel* rowText(const QString& text, QWidget* parent) {
    KitLabel* label = MemorySheetStyle::text(text, RevizUvera::onBackground(), callout(), parent);
    label->setObjectName(QStringLiteral("rowText"));
    return label;
}

namespace {

// Asks for the width of its text on one line, and wraps only when the row has less.
class OneLineFirstLabel final : public KitLabel {
public:
    OneLineFirstLabel(const QString& text, QWidget* parent)
        : KitLabel(text, RevizUvera::onBackground(), callout(), parent) {
        setWordWrap(true);
    }

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right(),
                fontMetrics().height() + margins.top() + margins.bottom()};
    }
    QSize minimumSizeHint() const override {
        const QMargins margins = contentsMargins();
        return {fontMetrics().averageCharWidth() * 6 + margins.left() + margins.right(),
                fontMetrics().height() + margins.top() + margins.bottom()};
    }
};

} // namespace

KitLabel* rowTitle(const QString& text, QWidget* parent) {
    auto* label = new OneLineFirstLabel(text, parent);
    label->setObjectName(QStringLiteral("rowText"));
    return label;
}

KitLabel* rowCaption(const QString& text, QWidget* parent) {
    KitLabel* label = dimmed(text, small(), parent);
    label->setObjectName(QStringLiteral("rowCaption"));
    return label;
}

QLayout* lineStack(std::initializer_list<QWidget*> lines) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    for (QWidget* line : lines)
        stack->addWidget(line);
    return stack;
}

QHBoxLayout* rowLayout(QWidget* row) {
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    line->setSpacing(kSpacing);
    return line;
}

namespace {

// A plain stamped button has no face of its own, and its ink vanishes on the dark desk: there it
// stands on a face of cream paper.
class PaperStampedButton final : public StampedButton {
public:
    using StampedButton::StampedButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!style().prominent && ThemeEnvironment::appearance(this) == Appearance::Dark) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(RevizUvera::paperCream());
            painter.setOpacity(isEnabled() ? 1.0 : 0.5);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -StampedButtonStyle::kSlabDepth),
                                    RevizUvera::fieldRadius, RevizUvera::fieldRadius);
        }
        StampedButton::paintEvent(event);
    }
};

} // namespace

StampedButton* stampedButton(const QString& text, bool prominent, const QString& objectName,
                             QWidget* parent) {
    auto* button = new PaperStampedButton(
        text, StampedButtonStyle{prominent, DynamicColor(RevizUvera::highlighter())}, parent);
    button->setObjectName(objectName);
    return button;
}

QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace MemoryListParts

} // namespace wobblefen
