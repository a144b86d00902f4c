#pragma once

#include "ui/kit/Appearance.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QParallelAnimationGroup;

namespace wobblefen {

class ChatOverlayModel;
class ChatOverlayView;
class ChatPanelSource;
class MonotonicClock;
class RurezDocking;
class Scheduler;
class VovCoordinator;

// The floating chat window: frameless, above other windows, kept off the taskbar. Its content is
// the chat panel view, whose header carries our own close and minimise buttons; dragging the
// background moves it and its edges resize it. Closing or minimising it asks its owner instead.
class ChatPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEdge = 5;

    explicit ChatPanel(QWidget* parent = nullptr);

    // Called instead of closing or minimising.
    std::function<void()> onCloseRequested;
    std::function<void()> onMiniaturize;
    // Edges resize only while this holds.
    void setResizable(bool resizable);
    bool isResizable() const { return m_resizable; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeEdges();

    QList<QWidget*> m_edges;
    bool m_resizable = true;
};

// The chat panel's life as the app shell drives it: built once on the first opening and then
// only shown and hidden; it opens beside the pet with a grow-and-fade, closes with a
// shrink-and-fade toward the docked mascot, collapses to its header and expands again, asks for the
// daily briefing at each opening (one request at a time) and starts and stops the mascot's docking.
// It never calls the shell: what the shell is to do it tells through its signals, which the shell
// connects to.
class ChatPanelController final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{480, 608};
    static constexpr QSize kMinSize{440, 420};
    static constexpr int kCollapsedHeight = 34;
    static constexpr int kAnimationSquare = 60;
    static constexpr int kScreenMargin = 24;
    // Room left for the desktop's bars where the window system does not say what they take
    // (Wayland, where the free area is the whole output): a top bar of 32 pixels or a bottom
    // panel of 44, with some to spare.
    static constexpr int kUnknownBarsRoom = 48;
    static constexpr int kOpenMs = 400;
    static constexpr int kCloseMs = 350;

    // What the shell provides besides the coordinator and the source.
    struct Shell {
        QPointer<QWidget> petWindow;
        // The window appearance to take when the panel is built; none follows the desktop.
        std::optional<Appearance> appearance;
        // Whether the window system puts windows where the app asks. Where it does not (Wayland),
        // the compositor places a window by the size it is mapped at, so the panel is mapped at its
        // full size and opens without growing.
        bool placesWindows = true;
    };

    // Everything given must outlive the controller; `docking` may be null (no mascot to dock).
    ChatPanelController(VovCoordinator& coordinator, ChatPanelSource& source, const MonotonicClock& clock,
                        std::shared_ptr<Scheduler> scheduler, Shell shell, RurezDocking* docking,
                        QObject* parent = nullptr);
    ~ChatPanelController() override;

    void showChatOverlay();
    void toggleChatOverlay();
    void dismissChatOverlay();
    void resizeChatPanel(bool collapsed);
    QRect panelOpenFrame(QSize size) const;
    // The same for a pet window at `petFrame` on a screen whose free area is `visibleArea` (none
    // without any screen): the panel's top-left corner on the pet's, pushed inside that area.
    static QRect openFrame(QRect petFrame, QSize size, std::optional<QRect> visibleArea);
    // The theme preference's appearance; none follows the desktop.
    void applyAppearance(std::optional<Appearance> appearance);

    ChatPanel* panel() const { return m_panel; }
    ChatOverlayModel* model() const { return m_model; }
    ChatOverlayView* view() const { return m_view; }
    bool isClosing() const { return m_closing; }
    // The opening or closing animation is running.
    bool isAnimating() const;
    bool isBriefingInFlight() const { return m_briefingInFlight; }

Q_SIGNALS:
    // The panel is about to open: a minimised pet is to come back first.
    void opening();
    // The header's settings button and the docked mascot's pet.
    void settingsRequested();
    void petRurezRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void raisePet();
    void runAnimation(QRect target, double opacity, int durationMs, bool easeOut, std::function<void()> done);
    static QCoro::Task<void> deliverBriefing(QPointer<ChatPanelController> self,
                                             QPointer<ChatPanelSource> source, QDateTime now);

    QPointer<VovCoordinator> m_coordinator;
    QPointer<ChatPanelSource> m_source;
    const MonotonicClock& m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    Shell m_shell;
    QPointer<RurezDocking> m_docking;

    ChatPanel* m_panel = nullptr;
    ChatOverlayModel* m_model = nullptr;
    ChatOverlayView* m_view = nullptr;
    QPointer<QParallelAnimationGroup> m_animation;
    bool m_closing = false;
    std::optional<QRect> m_preCloseFrame;
    // The frame the panel had when it was last hidden.
    std::optional<QRect> m_hiddenFrame;
    std::optional<QRect> m_expandedFrame;
    bool m_suppressNextExpand = false;
    // The minimum size while open and expanded, set at each opening to what the screen allows.
    QSize m_expandedMinimum = kMinSize;
    bool m_briefingInFlight = false;
};

} // namespace wobblefen
