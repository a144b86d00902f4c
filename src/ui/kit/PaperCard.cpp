#include "ui/kit/PaperCard.h"

#include "ui/kit/PaperShadowEffect.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace wobblefen {

PaperCard::PaperCard(qreal padding, const DynamicColor& fill, QWidget* content, QWidget* parent)
    : QWidget(parent), m_padding(padding), m_fill(fill) {
    m_layout = new QVBoxLayout(this);
    const int margin = qRound(padding);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_shadow = new PaperShadowEffect(this);
    setGraphicsEffect(m_shadow);
    ThemeEnvironment::setAppearance(this, Appearance::Light);
    if (content)
        setContent(content);
}

void PaperCard::setContent(QWidget* content) {
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}

bool PaperCard::event(QEvent* event) {
    // The card's palette carries the accent of the window it is put into.
    if (event->type() == QEvent::ParentChange)
        ThemeEnvironment::refresh(this);
    return QWidget::event(event);
}

void PaperCard::paintEvent(QPaintEvent*) {
    // The rounded corners are the fill's: the content sits inside the padding, clear of them.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape(), ThemeEnvironment::resolve(m_fill, this));
}

QPainterPath PaperCard::shape() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), RevizUvera::paperRadius, RevizUvera::paperRadius);
    return path;
}

void PaperCard::resizeEvent(QResizeEvent* event) {
    m_shadow->setShape(shape());
    QWidget::resizeEvent(event);
}

} // namespace wobblefen
