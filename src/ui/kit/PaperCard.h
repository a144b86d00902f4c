#pragma once

#include "ui/kit/DynamicColor.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace wobblefen {

class PaperShadowEffect;

// A sheet of paper holding one content widget: `padding` on all sides, as wide as it is offered,
// filled with `fill`, with 3-pixel rounded corners (the content, inside the padding, stays clear of
// them) and the paper shadow.
// The card and everything in it are always drawn light, also inside a dark window.
class PaperCard : public QWidget {
    Q_OBJECT
public:
    PaperCard(qreal padding, const DynamicColor& fill, QWidget* content = nullptr, QWidget* parent = nullptr);

    qreal padding() const { return m_padding; }
    const DynamicColor& fill() const { return m_fill; }
    QWidget* content() const { return m_content; }
    // Replaces the content; the card takes ownership of the new one and deletes the old one.
    void setContent(QWidget* content);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPainterPath shape() const;

    qreal m_padding;
    DynamicColor m_fill;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    PaperShadowEffect* m_shadow = nullptr;
};

} // namespace wobblefen
