// The floor the app is measured against: a bare Qt Widgets program with a 180×190 frameless,
// translucent window that stays on top and draws a breathing disc at the pet's frame rate
// (15 frames a second while the window can be seen, one tick a second without a repaint while it
// cannot). Whatever this costs, Qt and the X server cost before any code of ours runs.
// With --panel it also shows a 480×608 window with a focused, blinking text field: the floor of
// the chat panel open and quiet. With --load LIBRARY (any number) and --resident-mb N it also loads
// those libraries and touches memory until it is N MB resident, which it never touches again: the
// floor with the app's footprint but none of its work, to tell what a wake-up costs for the
// process's size on a machine where that cost grows with it.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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

double residentMb() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

void takeFootprint(const QStringList& arguments) {
    double residentTarget = 0;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--load") && !dlopen(arguments[i + 1].toLocal8Bit().constData(),
                                                              RTLD_LAZY | RTLD_LOCAL))
            std::fprintf(stderr, "not loaded: %s\n", dlerror());
        else if (arguments[i] == QLatin1String("--resident-mb"))
            residentTarget = arguments[i + 1].toDouble();
    }
    const long page = sysconf(_SC_PAGESIZE);
    constexpr std::size_t kChunk = 256 * 1024;
    while (residentMb() < residentTarget) {
        void* chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (chunk == MAP_FAILED)
            return;
        for (std::size_t offset = 0; offset < kChunk; offset += std::size_t(page))
            static_cast<volatile char*>(chunk)[offset] = 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    // Once the window is up and painted, so the target counts what showing it took.
    QTimer::singleShot(1000, [] { takeFootprint(QApplication::arguments()); });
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
