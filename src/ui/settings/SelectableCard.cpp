#include "ui/settings/SelectableCard.h"

#include "ui/kit/AnnotationText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// The place of the mark in the row; the card paints it, so it follows the selection at once.
class MarkSlot final : public QWidget {
public:
    explicit MarkSlot(QWidget* parent) : QWidget(parent) {
        setFixedSize(SelectableCard::kMarkSize, SelectableCard::kMarkSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

KitLabel* passive(KitLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button's text role; these keep their own ink.
    label->setForegroundRole(QPalette::WindowText);
    label->setWordWrap(true);
    return label;
}

} // namespace

SelectableCard::SelectableCard(bool isSelected, const QString& headline, const QString& tagline,
                               const std::optional<QString>& sampleLine, std::function<void()> action,
                               QWidget* parent)
    : FocusRingButton(parent), m_headline(headline), m_action(std::move(action)) {
    setObjectName(QStringLiteral("selectableCard"));
    setCheckable(true);
    setChecked(isSelected);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(headline);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A sheet of light paper in every theme.
    ThemeEnvironment::setAppearance(this, Appearance::Light);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kSpacing);
    m_mark = new MarkSlot(this);
    row->addWidget(m_mark, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(
        passive(new KitLabel(headline, RevizUvera::ink(), DormFonts::system(13, QFont::DemiBold), this)));
    column->addWidget(passive(new KitLabel(tagline, RevizUvera::inkSoft(), DormFonts::system(12), this)));
    if (sampleLine) {
        m_sample =
            passive(new AnnotationText(QStringLiteral("\u201C") + *sampleLine + QStringLiteral("\u201D"),
                                       RevizUvera::inkSoft(), 17, this));
        column->addWidget(m_sample);
    }
    row->addLayout(column, 1);

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void SelectableCard::setSelected(bool selected) {
    if (selected == isChecked())
        return;
    setChecked(selected);
    update();
}

QString SelectableCard::markSymbol() const {
    return isSelected() ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
}

QRect SelectableCard::markRect() const {
    return m_mark->geometry();
}

void SelectableCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(RevizUvera::paperWhite());
    painter.drawRoundedRect(card, RevizUvera::cardRadius, RevizUvera::cardRadius);

    // The mark: a ring, with a dot inside when selected.
    const QRectF mark = QRectF(markRect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const QColor markColour = isSelected() ? RevizUvera::markerBlue() : RevizUvera::inkSoft();
    painter.setPen(QPen(markColour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark);
    if (isSelected()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(markColour);
        const qreal inset = mark.width() * 0.25;
        painter.drawEllipse(mark.adjusted(inset, inset, -inset, -inset));
    }

    // The border, drawn whole inside the card.
    const qreal line = isSelected() ? 2 : 1;
    const QColor border =
        isSelected() ? withOpacity(RevizUvera::markerBlue(), 0.7) : withOpacity(RevizUvera::ink(), 0.18);
    QPen pen(border, line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = line / 2;
    painter.drawRoundedRect(card.adjusted(half, half, -half, -half), RevizUvera::cardRadius - half,
                            RevizUvera::cardRadius - half);

    if (showsFocusRing()) {
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1.5));
        painter.drawRoundedRect(card.adjusted(3, 3, -3, -3), RevizUvera::cardRadius - 2,
                                RevizUvera::cardRadius - 2);
    }
}

} // namespace wobblefen
