#include "ui/settings/ThemePreviewCard.h"

#include "ui/kit/BubbleShape.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// One chat bubble of the sample: fixed colours, the same in both themes.
class SampleBubble final : public KitLabel {
public:
    // The companion's bubble is bordered and wraps; the user's is neither.
    SampleBubble(const QString& text, BubbleTail tail, const QColor& fill, const QColor& ink, bool bordered,
                 QWidget* parent)
        : KitLabel(text, DynamicColor(ink), DormFonts::system(12), parent), m_tail(tail), m_fill(fill),
          m_bordered(bordered) {
        setContentsMargins(12, 8, 12, 8);
        setWordWrap(bordered);
    }

    // As wide as its text on one line, so that where there is room it keeps to one line, and where
    // there is not the column gives it the height of its wrapped lines at the width it really gets
    // (a wrapping label's own hint is a narrower guess, which it would then be squeezed into).
    QSize sizeHint() const override {
        if (!wordWrap())
            return KitLabel::sizeHint();
        const QMargins margins = contentsMargins();
        const int natural = fontMetrics()
                                .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX / 2),
                                              Qt::TextExpandTabs, text())
                                .width() +
                            margins.left() + margins.right() + 2;
        return {natural, heightForWidth(natural)};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        painter.fillPath(BubbleShape(m_tail).path(box), m_fill);
        if (m_bordered) {
            painter.setPen(QPen(withOpacity(RevizUvera::ink(), 0.18), 1.5));
            painter.drawPath(BubbleShape(m_tail).inset(0.75).path(box));
        }
        painter.end();
        KitLabel::paintEvent(event);
    }

private:
    BubbleTail m_tail;
    QColor m_fill;
    bool m_bordered;
};

} // namespace

ThemePreviewCard::ThemePreviewCard(Appearance previewScheme, QWidget* parent)
    : QWidget(parent), m_scheme(previewScheme) {
    setObjectName(QStringLiteral("themePreviewCard"));
    setAccessibleName(QStringLiteral("Chat preview in the selected theme"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ThemeEnvironment::setAppearance(this, previewScheme);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(8);
    m_title = new KitLabel(QStringLiteral("Wobblefen"), RevizUvera::onBackground(),
                           DormFonts::system(13, QFont::Bold), this);
    column->addWidget(m_title);
    m_companion =
        new SampleBubble(QStringLiteral("Two things due Friday: the bio problem set and the HIST 201 essay."),
                         BubbleTail::Leading, RevizUvera::paperCream(), RevizUvera::ink(), true, this);
    column->addWidget(m_companion, 0, Qt::AlignLeft);
    auto* userRow = new QHBoxLayout;
    userRow->setSpacing(0);
    userRow->addSpacing(kUserBubbleInset);
    userRow->addStretch(1);
    m_user = new SampleBubble(QStringLiteral("got it, thanks!"), BubbleTail::Trailing,
                              RevizUvera::markerBlue(), Qt::white, false, this);
    userRow->addWidget(m_user);
    column->addLayout(userRow);
}

void ThemePreviewCard::setPreviewScheme(Appearance scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    ThemeEnvironment::setAppearance(this, scheme);
}

void ThemePreviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeEnvironment::resolve(RevizUvera::background(), this));
    painter.drawRoundedRect(card, RevizUvera::cardRadius, RevizUvera::cardRadius);
    painter.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), RevizUvera::cardRadius - 0.5,
                            RevizUvera::cardRadius - 0.5);
}

} // namespace wobblefen
