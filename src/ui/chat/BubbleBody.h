#pragma once

#include <QWidget>

namespace wobblefen {

// A chat bubble's body: the padded text on its fill, clipped to the bubble outline, with the border
// of the companion's bubbles.
class BubbleBody final : public QWidget {
public:
    BubbleBody(bool isUser, QWidget* parent) : QWidget(parent), m_isUser(isUser) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr qreal kBorderWidth = 1.5;
    static constexpr qreal kBorderOpacity = 0.18;

    bool m_isUser;
};

} // namespace wobblefen
