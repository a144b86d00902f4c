// The floor the app is measured against: a bare Qt Widgets program with a 180×190 frameless,
// translucent window that stays on top and draws a breathing disc at the pet's frame rate
// (15 frames a second while the window can be seen, one tick a second without a repaint while it
// cannot). Whatever this costs, Qt and the X server cost before any code of ours runs.
// With --panel it also shows a 480×608 window with a focused, blinking text field: the floor of
// the chat panel open and quiet.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <memory>

namespace {

class FloorWindow final : public QWidget {
public:
    FloorWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus) {
        setWindowTitle(QStringLiteral("Floor"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(40, 40, 180, 190);
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, &FloorWindow::tick);
        m_timer.start(67);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
            event->type() == QEvent::WindowStateChange)
            QTimer::singleShot(0, this, &FloorWindow::tick);
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(240, 170, 60));
        const double t = m_clock.elapsed() / 1000.0;
        const double sy = 1 + 0.02 * std::sin(1.45 * t);
        painter.drawEllipse(QPointF(90, 95), 50 / sy, 50 * sy);
    }

private:
    bool seen() const {
        const QWindow* handle = windowHandle();
        return handle && isVisible() && !isMinimized() && handle->isExposed();
    }

    void tick() {
        if (seen())
            update();
        const int interval = seen() ? 67 : 1000;
        if (m_timer.interval() != interval)
            m_timer.start(interval);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    std::unique_ptr<QPlainTextEdit> panel;
    if (QApplication::arguments().contains(QStringLiteral("--panel"))) {
        panel = std::make_unique<QPlainTextEdit>();
        panel->setWindowTitle(QStringLiteral("Floor panel"));
        panel->setGeometry(600, 240, 480, 608);
        panel->show();
        panel->activateWindow();
        panel->setFocus();
    }
    return QApplication::exec();
}
