#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QTimer;

namespace wobblefen {

class ChatOverlayModel;
class MonotonicClock;
class RurezView;

// The place in the chat panel's bottom-left corner where the mascot sits while the panel is open.
// It adopts the one mascot view, tells its owner where it lies on the screen whenever it or its
// window moves, turns every click release into a pet, and plays the short squash-and-lift tweens
// (a hop, a bounce on landing) on the mascot.
class RurezDockHostView final : public QWidget {
    Q_OBJECT
public:
    struct TweenFrame {
        double t = 0; // 0...1 within the tween
        double squashY = 1;
        double lift = 0; // points
        bool operator==(const TweenFrame&) const = default;
    };

    static constexpr QSize kSize{136, 132};
    // Where meme cards go while the mascot is docked (y upward, as the mascot view counts).
    static constexpr QRectF kMemeStage{0, 4, 136, 128};
    static constexpr double kDockScale = 0.75;
    static constexpr double kHopDuration = 0.32;
    static constexpr double kLandingBounceDuration = 0.45;
    static const QList<TweenFrame>& hopFrames();
    static const QList<TweenFrame>& landingBounceFrames();

    // The clock must outlive the host.
    explicit RurezDockHostView(const MonotonicClock& clock, QWidget* parent = nullptr);
    ~RurezDockHostView() override;

    // Called on every click release in the host.
    std::function<void()> onPet;
    // Told the host's screen rectangle after every move or resize of it or its window.
    std::function<void(QRect)> onScreenRectChange;
    // Called when the host leaves its window.
    std::function<void()> onDetach;

    // Takes the mascot in, unless it is already here.
    void attachRurez(RurezView* rurez);
    // The mascot now held, if any.
    RurezView* rurez() const;
    // The host's rectangle on the screen; empty when it is not inside a window.
    QRect screenRect() const;

    void play(double duration, QList<TweenFrame> frames);
    void playHop() { play(kHopDuration, hopFrames()); }
    void playLandingBounce() { play(kLandingBounceDuration, landingBounceFrames()); }
    void stepTween();
    void stopTween();
    bool isTweening() const;

    // Hooks the host to its model: reports its rectangle there, unregisters on leaving, and
    // registers itself as the model's host.
    void registerIn(ChatOverlayModel& model);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool inWindow() const;
    void rewireObservers();
    void reportScreenRect();

    const MonotonicClock& m_clock;
    QPointer<QWidget> m_watchedWindow;
    QTimer* m_tweenTimer = nullptr;
    double m_tweenStart = 0;
    double m_tweenDuration = 0;
    QList<TweenFrame> m_tweenFrames;
};

} // namespace wobblefen
