#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QParallelAnimationGroup;
class QTimer;

namespace wobblefen {

class ChatOverlayModel;
class MonotonicClock;
class RurezView;

// The mascot's flights between its pet window and the chat panel. Docking flies the pet window
// to the panel's bottom-left corner while the mascot shrinks to 0.75; on landing the one mascot
// view moves into the panel's dock host, the pet window hides and the mascot bounces. Undocking
// puts the pet window back over the docked mascot and flies it home, growing back to 1. Every
// flight and every undock raises a generation counter, and a flight's completion acts only while
// the counter is unchanged: the latest flight wins, and an undock cancels a landing.
class RurezDocking final : public QObject {
    Q_OBJECT
public:
    // What the docking moves: the pet window, the widget filling it that holds the mascot (the
    // window itself when absent), the mascot view and its caption (which may be absent), the
    // user's mascot size and whether the pet is hidden.
    struct Pet {
        QPointer<QWidget> window;
        QPointer<QWidget> content;
        QPointer<RurezView> rurez;
        QPointer<QWidget> caption;
        std::function<double()> sizeScale;
        std::function<bool()> isMinimized;
    };

    static constexpr QSize kTargetSize{136, 132};
    static constexpr int kTargetInsetX = 10;
    static constexpr int kTargetDrop = 4; // below the panel's bottom edge
    static constexpr int kMinPanelHeight = 240;
    static constexpr int kRetries = 12;
    static constexpr int kFlightMs = 400;
    static constexpr double kDockedScale = 0.75;

    // Where the mascot view and the caption sit in a pet window of `size`.
    static QRect petMascotRect(QSize size);
    static QRect petCaptionRect(QSize size);
    // Where the pet window flies to for a panel whose content has the frame `panelFrame`.
    static QRect dockTarget(const QRect& panelFrame);
    // The tween's progress along its curve: p³ on the way in, 1 − (1 − p)³ on the way out.
    static double scaleEase(double p, bool easeIn);

    // The clock must outlive the docking.
    RurezDocking(Pet pet, const MonotonicClock& clock, QObject* parent = nullptr);
    ~RurezDocking() override;

    // The chat panel and its model; the docking asks nothing of a panel it was not given.
    void setPanel(QWidget* panel, ChatOverlayModel* model);

    void dockRurez(std::optional<QRect> panelFrame, int retriesRemaining = kRetries);
    void undockRurez();
    void reattachRurezToPetWindow(bool fillingWindow);
    void animatePetWindow(QRect target, bool rurezFillsWindow, double scale, bool easeIn, int durationMs,
                          std::function<void()> completion);

    bool isDocked() const { return m_docked; }
    bool isFlying() const { return m_animating; }
    quint64 generation() const { return m_generation; }
    // Set while the docking itself moves the pet window; the shell's move handler then does nothing.
    bool isProgrammaticResize() const { return m_programmaticResize; }
    // Where the pet goes back to; the shell keeps it current while the pet is dragged or resized.
    const std::optional<QRect>& preDockFrame() const { return m_preDockFrame; }
    void setPreDockFrame(std::optional<QRect> frame) { m_preDockFrame = frame; }
    bool isScaleTweening() const;
    // Landings in the panel so far.
    int landings() const { return m_landings; }

private:
    QWidget* petContent() const;
    void land();
    void stepScale();
    void stopScale();

    Pet m_pet;
    const MonotonicClock& m_clock;
    QPointer<QWidget> m_panel;
    QPointer<ChatOverlayModel> m_model;
    bool m_docked = false;
    bool m_animating = false;
    bool m_programmaticResize = false;
    quint64 m_generation = 0;
    std::optional<QRect> m_preDockFrame;
    QPointer<QParallelAnimationGroup> m_flight;
    QTimer* m_scaleTimer = nullptr;
    double m_scaleFrom = 1;
    double m_scaleTo = 1;
    double m_scaleStart = 0;
    double m_scaleDuration = 0.4;
    bool m_scaleEaseIn = true;
    int m_landings = 0;
};

} // namespace wobblefen
