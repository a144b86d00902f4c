// What following the desktop costs the GUI thread: the activity tracker's poll (extending the open
// session, and closing one into a history of 500 that is then written), the X11 provider's
// questions, and how long a display capture blocks the event loop.
// Run by hand: desktop_bench; the X11 figures need an X display, e.g.
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" tests/wrappers/with-openbox.sh
//   build/tests/bench/desktop_bench
#include "platform/linux/SystemDesktop.h"
#include "platform/linux/X11Ewmh.h"
#include "situation/ActivityTracker.h"
#include "situation/ScreenCaptureService.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void report(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%-52s median %8.3f ms   max %8.3f ms   (%zu runs)\n", what, median(milliseconds),
                maximum(milliseconds), milliseconds.size());
    std::fflush(stdout);
}

QList<ActivitySession> history(int count, const QDateTime& newest) {
    QList<ActivitySession> sessions;
    for (int i = 0; i < count; ++i) {
        const QDateTime started = newest.addSecs(-qint64(i + 1) * 600);
        sessions << ActivitySession(QUuid::createUuid(), QStringLiteral("Visual Studio Code"),
                                    QStringLiteral("com.visualstudio.code"), std::nullopt, started,
                                    started.addSecs(540), 540, false);
    }
    return sessions;
}

void benchTracker() {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const FrontmostVov code{QStringLiteral("Code"), QStringLiteral("code")};
    const FrontmostVov slack{QStringLiteral("Slack"), QStringLiteral("com.slack.Slack")};
    QTemporaryDir dir;
    JSONFileStore(dir.filePath(QStringLiteral("activity.json"))).save(history(500, start));
    auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
    ActivityTracker tracker(provider, dir.path(), 500, 14, 120);

    provider->set(code, 3);
    tracker.poll(start);
    std::vector<double> extending;
    for (int i = 1; i <= 20000; ++i) {
        QElapsedTimer timer;
        timer.start();
        tracker.poll(start.addSecs(i * 20));
        extending.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("extending poll (fake provider)", extending);

    std::vector<double> closing;
    for (int i = 0; i < 300; ++i) {
        provider->set(i % 2 ? code : slack);
        QElapsedTimer timer;
        timer.start();
        tracker.poll(start.addSecs(400000 + i * 20));
        closing.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("closing poll, 500 sessions written", closing);

    std::vector<double> encoding;
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes =
            encodeJsonDocument(JsonCodec<QList<ActivitySession>>::encode(tracker.history()));
        encoding.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("  of which encoding 500 sessions as JSON", encoding);
}

// The longest stretch in which the event loop did not run while the task ran (its first,
// synchronous part included), sampled by a 1 ms timer; and the task's whole time.
template <typename Start> std::pair<double, double> stallAndTotal(Start start) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    last = clock.nsecsElapsed();
    test::runTask(start());
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    return {longest / 1e6, end / 1e6};
}

void benchX11() {
    const std::shared_ptr<X11Ewmh> ewmh = X11Ewmh::fromApplication();
    if (!ewmh) {
        std::printf("no X display: X11 figures skipped\n");
        return;
    }
    const SystemDesktop desktop = makeSystemDesktop();

    QWidget ours;
    ours.setGeometry(300, 200, 420, 640);
    ours.show();
    if (!QTest::qWaitForWindowExposed(&ours))
        std::printf("our window was not shown\n");
    ours.activateWindow();
    for (int i = 0; i < 100 && ewmh->activeWindow() != xcb_window_t(ours.winId()); ++i)
        QTest::qWait(20);

    std::vector<double> provider;
    for (int i = 0; i < 5000; ++i) {
        QElapsedTimer timer;
        timer.start();
        desktop.frontmost->frontmostVov();
        desktop.frontmost->idleSeconds();
        provider.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("X11 provider: frontmost application + idle", provider);

    ActivityTracker tracker(desktop.frontmost, std::nullopt, 500, 14, 120);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    tracker.poll(start);
    std::vector<double> extending;
    for (int i = 1; i <= 5000; ++i) {
        QElapsedTimer timer;
        timer.start();
        tracker.poll(start.addSecs(i * 20));
        extending.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("extending poll (X11 provider)", extending);

    ScreenCaptureService capturer(desktop.grabber);
    const QSize screen = desktop.grabber->mainDisplaySize().value_or(QSize());
    std::printf("display %dx%d\n", screen.width(), screen.height());
    for (bool ourWindowShown : {true, false}) {
        if (!ourWindowShown) {
            ours.hide();
            QTest::qWait(200);
        }
        std::vector<double> stalls;
        std::vector<double> totals;
        for (int i = 0; i < 20; ++i) {
            const auto [stall, total] =
                stallAndTotal([&capturer] { return capturer.captureForCurrentContext({}); });
            stalls.push_back(stall);
            totals.push_back(total);
        }
        report(ourWindowShown ? "display capture, our window in front: GUI blocked"
                              : "display capture, no window of ours: GUI blocked",
               stalls);
        report(ourWindowShown ? "display capture, our window in front: whole capture"
                              : "display capture, no window of ours: whole capture",
               totals);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchTracker();
    benchX11();
    return 0;
}
