// How much an idling mascot costs: ticks, paints and CPU time per second over a stretch of real
// time (60 s by default), awake and asleep, in a shown and in a hidden window.
// Run by hand: pet_idle_bench [seconds]; offscreen by default, or under X with QT_QPA_PLATFORM=xcb.
#include "core/MonotonicClock.h"
#include "core/RandomSource.h"
#include "ui/pet/RurezView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace wobblefen;

namespace {

class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, asleep between events, for the given time.
void waitFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const char* name, bool asleep, bool shown, double seconds) {
    SystemMonotonicClock clock;
    SystemRandomSource random;
    QWidget window;
    window.setObjectName(QStringLiteral("petWindow"));
    window.resize(180, 190);
    auto* view = new RurezView(QRect(0, 0, 180, 190), clock, random, &window);
    view->setSprite(MascotSprite::mouse());
    if (asleep)
        view->setSleepDelay(0);
    window.show();
    waitFor(asleep ? 4 : 1); // let the blend end, and sleep set in
    if (!shown) {
        window.hide();
        waitFor(1);
    }

    PaintCounter counter;
    view->installEventFilter(&counter);
    int ticks = 0;
    QObject::connect(view->findChild<QTimer*>(QStringLiteral("rurezFrameTimer")), &QTimer::timeout,
                     [&ticks] { ++ticks; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    waitFor(seconds);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-16s sleep %.3f  ticks/s %6.2f  paints/s %6.2f  cpu %5.2f %%\n", name, view->sleepAmount(),
                ticks / elapsed, counter.paints / elapsed, 100 * cpu / elapsed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::printf("platform %s, %.0f s each\n", qPrintable(QApplication::platformName()), seconds);
    measure("idle, shown", false, true, seconds);
    measure("idle, hidden", false, false, seconds);
    measure("asleep, shown", true, true, seconds);
    measure("asleep, hidden", true, false, seconds);
    return 0;
}
