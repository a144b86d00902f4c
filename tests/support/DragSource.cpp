// Another program to drag text from: a window titled "Drag source" that starts a drag of the text
// in the file named by its argument when a mouse button is pressed in it and the pointer moves.
// It says on its standard output, a line each, "shown" once its window is on the screen,
// "dragging" once a drag has started, "accepted" or "refused" when what the target under the
// pointer says of the drop changes, and "dropped" or "cancelled" when the drag ends; it quits when
// its standard input ends.
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

class Source final : public QWidget {
public:
    explicit Source(QString text) : m_text(std::move(text)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { m_pressedAt = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(m_text);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction action) {
            say(action == Qt::IgnoreAction ? "refused" : "accepted");
        });
        say("dragging");
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        say(action == Qt::IgnoreAction ? "cancelled" : "dropped");
    }
    void showEvent(QShowEvent*) override {
        // Once the window manager has placed it.
        QTimer::singleShot(300, this, [] { say("shown"); });
    }

private:
    QString m_text;
    QPoint m_pressedAt;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: wobblefen-test-drag-source TEXT-FILE\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fputs("cannot read the text file\n", stderr);
        return 1;
    }
    Source source(QString::fromUtf8(file.readAll()));
    source.setWindowTitle(QStringLiteral("Drag source"));
    source.resize(200, 150);
    source.move(20, 500);
    source.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
