#pragma once

#include <QPen>
#include <QWidget>

namespace wobblefen {

// A dashed border laid over a widget: ink at 0.45, 2 pixels wide inside the widget's edge,
// 6 on and 4 off, with the given corner radius. It follows the widget's size, stays above its
// children and lets clicks through.
class PerforatedBorder final : public QWidget {
    Q_OBJECT
public:
    PerforatedBorder(QWidget* view, qreal radius);

    qreal radius() const { return m_radius; }
    static QPen pen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

// Lays a perforated border over `view` and returns it (owned by `view`).
PerforatedBorder* perforatedBorder(QWidget* view, qreal radius);

} // namespace wobblefen
