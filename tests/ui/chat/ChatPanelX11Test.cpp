// The chat panel under a real X server with openbox: the pet window stays above the open panel,
// and a real click on the docked mascot pets it.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"

#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/chat/RurezDocking.h"
#include "ui/pet/RurezView.h"

#include <QProcess>
#include <QRegularExpression>

namespace wobblefen::test {
namespace {

// The client windows from bottom to top, as the window manager stacks them.
QList<quint64> stacking() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    xprop.waitForFinished(5000);
    QList<quint64> ids;
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch& m : hex.globalMatch(out))
        ids << m.captured().toULongLong(nullptr, 16);
    return ids;
}

class ChatPanelX11Test : public ChatWidgetsTest {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        pet =
            std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        pet->setAttribute(Qt::WA_ShowWithoutActivating);
        pet->setGeometry(900, 60, 180, 190);
        mascot = new RurezView(RurezDocking::petMascotRect(pet->size()), clock, random, pet.get());
        pet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pet.get()));
        RurezDocking::Pet parts{pet.get(),           nullptr, mascot, nullptr, [] { return 1.0; },
                                [] { return false; }};
        docking = std::make_unique<RurezDocking>(parts, clock);
        ChatPanelController::Shell shell;
        shell.petWindow = pet.get();
        controller = std::make_unique<ChatPanelController>(*coordinator, source, clock, scheduler, shell,
                                                           docking.get());
        QObject::connect(controller.get(), &ChatPanelController::petRurezRequested, [this] { ++pets; });
    }
    void TearDown() override {
        controller.reset();
        docking.reset();
        pet.reset();
        ChatWidgetsTest::TearDown();
    }

    FakeChatPanelSource source;
    SystemMonotonicClock clock;
    SystemRandomSource random;
    std::unique_ptr<QWidget> pet;
    RurezView* mascot = nullptr;
    std::unique_ptr<RurezDocking> docking;
    std::unique_ptr<ChatPanelController> controller;
    int pets = 0;
};

TEST_F(ChatPanelX11Test, ThePetStaysAboveThePanelAndTheDockedMascotTakesPets) {
    // Mid-flight, the pet window is in front of the panel it flies into. Looking takes a process,
    // which a busy machine may not finish before the flight lands: then the panel opens again.
    bool looked = false;
    for (int attempt = 0; attempt < 5 && !looked; ++attempt) {
        controller->showChatOverlay();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->panel()));
        QTest::qWait(100);
        const QList<quint64> order = stacking();
        if (docking->isDocked()) {
            controller->dismissChatOverlay();
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return !controller->panel()->isVisible() && pet->isVisible() && !docking->isDocked();
                },
                5000));
            QTest::qWait(500);
            continue;
        }
        looked = true;
        const qsizetype petAt = order.indexOf(quint64(pet->winId()));
        const qsizetype panelAt = order.indexOf(quint64(controller->panel()->winId()));
        ASSERT_GE(petAt, 0);
        ASSERT_GE(panelAt, 0);
        EXPECT_GT(petAt, panelAt);
    }
    ASSERT_TRUE(looked) << "every flight landed before the windows could be looked at";

    ASSERT_TRUE(QTest::qWaitFor([this] { return docking->isDocked(); }, 3000));
    QTest::qWait(200);
    const QWidget* host = controller->view()->dockHost();
    const QPoint centre = host->mapToGlobal(host->rect().center() - QPoint(0, 20));
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(xdotool.waitForFinished(5000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().constData();
    EXPECT_TRUE(QTest::qWaitFor([this] { return pets == 1; }, 3000));
}

} // namespace
} // namespace wobblefen::test
