// The shell itself on Wayland (a headless Weston): the pet, the chat panel with the mascot docked in
// it, and settings show; closing the panel brings the pet back; the compositor shows the panel whole
// on its output at every opening, on small outputs too, its input field included.
#include "ShellFixture.h"

#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/settings/SettingsWindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class ShellWaylandTest : public ShellTest {};

// The output as the compositor shows it (the wrapper's Weston lets its screenshot client in).
QImage compositorScreenshot() {
    QTemporaryDir folder;
    QProcess shooter;
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000))
        return {};
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    return shots.isEmpty() ? QImage()
                           : QImage(folder.filePath(shots.first())).convertToFormat(QImage::Format_RGB32);
}

bool samePixel(QRgb a, QRgb b) {
    const auto near = [](int x, int y) { return std::abs(x - y) <= 8; };
    return near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b));
}

// Where the top-left corner of `part` lies on `shot`, when the whole of it shows there.
std::optional<QPoint> findWhole(const QImage& shot, const QImage& part) {
    // Its pixels unlike its most common colour first, so that most places fail at once.
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y)];
    const QRgb common = std::max_element(counts.cbegin(), counts.cend()).key();
    QList<QPoint> order;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            order << QPoint(x, y);
    std::stable_partition(order.begin(), order.end(),
                          [&](QPoint p) { return !samePixel(part.pixel(p), common); });
    for (int y = 0; y + part.height() <= shot.height(); ++y)
        for (int x = 0; x + part.width() <= shot.width(); ++x)
            if (std::all_of(order.cbegin(), order.cend(), [&](QPoint p) {
                    return samePixel(shot.pixel(x + p.x(), y + p.y()), part.pixel(p));
                }))
                return QPoint(x, y);
    return std::nullopt;
}

} // namespace

TEST_F(ShellWaylandTest, ThePetThePanelAndSettingsShow) {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QStringLiteral("wayland")));
    launch();
    delegate->passThrough = true;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));

    delegate->showChatOverlay();
    ChatPanel* panel = delegate->chatPanel()->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The mascot lands in the panel and the pet window goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rurez().window() == panel && !window().isVisible(); }, 3000));

    delegate->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->settingsWindow()->mainWindow()));

    delegate->dismissChatOverlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible() && window().isVisible(); }, 3000));
    EXPECT_EQ(rurez().window(), &window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
}

// The compositor places a new window by the size it is mapped at and ignores the position asked for:
// a panel mapped small and grown afterwards ran past the output's edge. At each opening the panel is
// mapped at its full size, without the grow, and shows whole on the output.
TEST_F(ShellWaylandTest, ThePanelShowsWholeOnTheOutputAtEveryOpening) {
    launch();
    delegate->passThrough = true;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    const QRect output = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(output.size(), QSize(1280, 800)) << "the wrapper's Weston";

    for (int opening = 1; opening <= 5; ++opening) {
        SCOPED_TRACE(opening);
        delegate->showChatOverlay();
        ChatPanelController* controller = delegate->chatPanel();
        ChatPanel* panel = controller->panel();
        // Mapped whole, with nothing left to grow.
        EXPECT_EQ(panel->size(), ChatPanelController::kDefaultSize);
        EXPECT_FALSE(controller->isAnimating());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return rurez().window() == panel && !window().isVisible(); }, 10000));
        EXPECT_EQ(panel->size(), ChatPanelController::kDefaultSize);
        // The panel's header strip, away from its rounded corners, as the panel draws it.
        QTest::qWait(300);
        const QImage drawn = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage header = drawn.copy(12, 6, drawn.width() - 24, 24);
        const QImage shot = compositorScreenshot();
        ASSERT_EQ(shot.size(), output.size()) << "no screenshot";
        const std::optional<QPoint> at = findWhole(shot, header);
        ASSERT_TRUE(at) << "the panel's header is not whole on the output";
        const QRect shown(*at - QPoint(12, 6), panel->size());
        EXPECT_TRUE(output.contains(shown)) << "the panel shows at " << shown.x() << "," << shown.y();

        delegate->dismissChatOverlay();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible() && window().isVisible(); }, 10000));
    }
}

// The output as the wrapper's Weston makes it, top bar included: the panel, its input field included,
// shows whole on it, also where the output is smaller than the panel's usual size and minimum
// (800 by 600; 1366 by 768 at scale 2, 683 by 384 logical), and collapses and expands back to that
// size. Run under each of those outputs.
TEST_F(ShellWaylandTest, ThePanelAndItsInputFieldShowWholeOnTheOutput) {
    launch();
    delegate->passThrough = true;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QScreen* screen = QGuiApplication::primaryScreen();
    const qreal scale = screen->devicePixelRatio();
    const QRect output(QPoint(), screen->geometry().size() * scale); // in the output's pixels

    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        delegate->showChatOverlay();
        ChatPanel* panel = delegate->chatPanel()->panel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return rurez().window() == panel && !window().isVisible(); }, 10000));
        QWidget* field = delegate->chatPanel()->view()->inputView()->field();
        const QRect fieldFrame(field->mapTo(panel, QPoint()), field->size());
        EXPECT_TRUE(panel->rect().contains(fieldFrame)) << "the input field ends at " << fieldFrame.bottom()
                                                        << " in a panel " << panel->height() << " tall";
        const QImage drawn = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), panel->size() * scale);
        const auto part = [&](const QRect& logical) {
            return drawn.copy(QRect(logical.topLeft() * scale, logical.size() * scale));
        };
        // The header strip away from the rounded corners, and the field's lower edge beside its
        // return hint, as the panel draws them.
        const QImage header = part(QRect(12, 6, panel->width() - 24, 24));
        const QImage fieldEdge =
            part(QRect(fieldFrame.left(), fieldFrame.bottom() - 12, fieldFrame.width() - 40, 13));
        // The compositor fades the pet window out, maybe over the panel: a few looks.
        std::optional<QPoint> at;
        bool fieldShown = false;
        for (int look = 0; look < 6 && !(at && fieldShown); ++look) {
            QTest::qWait(300);
            const QImage shot = compositorScreenshot();
            ASSERT_EQ(shot.size(), output.size()) << "no screenshot";
            at = findWhole(shot, header);
            fieldShown = findWhole(shot, fieldEdge).has_value();
        }
        ASSERT_TRUE(at) << "the panel's header is not whole on the output";
        const QRect shown(*at - QPoint(12, 6) * scale, panel->size() * scale);
        EXPECT_TRUE(output.contains(shown)) << "the panel shows at " << shown.x() << "," << shown.y() << " "
                                            << shown.width() << "x" << shown.height();
        EXPECT_TRUE(fieldShown) << "the input field is not whole on the output";

        // Collapsed to its header and expanded again, it is as large as it was.
        ChatOverlayModel& model = *delegate->chatPanel()->model();
        const QSize full = panel->size();
        model.setCollapsed(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->height() < full.height(); }, 5000));
        model.setCollapsed(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->size() == full; }, 5000))
            << "expanded to " << panel->width() << "x" << panel->height();

        delegate->dismissChatOverlay();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible() && window().isVisible(); }, 10000));
    }
}
