#pragma once

#include "core/MonotonicClock.h"
#include "core/RandomSource.h"
#include "memes/MemeAnimation.h"
#include "records/MascotSprite.h"
#include "ui/pet/MascotBitmap.h"
#include "ui/pet/RurezFramePacing.h"
#include "ui/pet/RurezPose.h"
#include "ui/pet/RurezState.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QTimer;
class QWindow;

namespace wobblefen {

// The mascot: a pixel figure that breathes, walks while dragged, dozes off after a quiet while,
// and shows hearts, a badge, the working glyph rain and memes. It runs its own frame timer, whose
// pace follows what is going on (1/60 s while anything moves, 1/15 s at rest, 1 s while nobody
// can see it). All times are seconds of the injected monotonic clock; the drawing works in
// coordinates with y growing upward and converts to the widget's only when it paints.
class RurezView final : public QWidget {
    Q_OBJECT

public:
    struct Heart {
        double x = 0;    // horizontal offset from the figure's centre, points
        double born = 0; // may lie in the future: the second and third heart of a pet start late
        bool operator==(const Heart&) const = default;
    };
    // A meme standing in for the figure (the "default" slot) or for the sleeping figure.
    struct SlotMeme {
        QString id;
        MemeAnimation animation;
    };
    struct RainColumn {
        double phase = 0; // 0...1
        double speed = 0; // points per second
        int trail = 0;    // glyphs
    };
    // A text rendered once into an image, one pixel per point, with 2 points of padding.
    struct TextImage {
        QImage image;
        QSizeF size;
    };
    // The bold font texts are drawn from, at one reference size, and its metrics one pixel per
    // point; every size is its outline scaled.
    struct TextFont {
        QFont font;
        QFontMetricsF metrics;
    };

    static constexpr QSizeF kSleepGrowth{70, 140};
    // The matrix rain: fifteen half-width katakana, the ten digits, then = + * < >.
    static constexpr char16_t kRainGlyphs[] = u"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ0123456789=+*<>";
    static constexpr double kMemeDisplayDuration = 4.5;
    static constexpr QSizeF kMemeCardSize{124, 104};

    // Loads the font system the sleep glyphs and the badge are drawn with, on any thread. Called
    // off the GUI thread after launch, so the first doze neither waits for fontconfig nor is the
    // moment the app's memory grows by the fonts' worth.
    static void prepareText();
    // Loads, on the GUI thread, the font those glyphs are drawn from and keeps it for the view's
    // life. Qt's font cache drops a font nobody holds a while after its last use: without this the
    // font would be loaded again at every doze and let go while the mascot is awake.
    void holdText();

    // The clock and the random source must outlive the view.
    RurezView(const QRect& frame, const MonotonicClock& clock, RandomSource& random,
              QWidget* parent = nullptr);
    ~RurezView() override;

    const RurezState& state() const { return m_state; }
    // Every write is a state change, even to the same state: the pose blends again from what is shown.
    void setState(RurezState state);

    const MascotSprite& sprite() const { return m_sprite; }
    // A sprite with another id drops the cached bitmaps; recoloured sprites carry their own ids.
    void setSprite(MascotSprite sprite);

    double sizeScale() const { return m_sizeScale; }
    void setSizeScale(double scale);
    double dockScale() const { return m_dockScale; }
    void setDockScale(double scale) { m_dockScale = scale; }
    double dockSquashY() const { return m_dockSquashY; }
    void setDockSquashY(double squash) { m_dockSquashY = squash; }
    double dockLift() const { return m_dockLift; }
    void setDockLift(double lift) { m_dockLift = lift; }
    double sleepDelay() const { return m_sleepDelay; }
    void setSleepDelay(double seconds) { m_sleepDelay = seconds; }
    // Where the meme card goes (view coordinates, y upward); set while the mascot moves to the dock.
    const std::optional<QRectF>& memeStage() const { return m_memeStage; }
    void setMemeStage(std::optional<QRectF> stage) { m_memeStage = stage; }

    std::function<void(double)> onSleepAmountChange;

    const std::optional<SlotMeme>& defaultMeme() const { return m_defaultMeme; }
    void setDefaultMeme(std::optional<SlotMeme> meme);
    const std::optional<SlotMeme>& sleepingMeme() const { return m_sleepingMeme; }
    void setSleepingMeme(std::optional<SlotMeme> meme);

    // Shows a meme over everything for at least 1.5 s; replaces one already on show.
    void showMeme(MemeAnimation animation, double duration);
    void dismissMeme() { m_memeAnimation.reset(); }
    bool isShowingMeme() const { return m_memeAnimation.has_value(); }
    const std::optional<MemeAnimation>& memeAnimation() const { return m_memeAnimation; }

    // Three hearts rise; petting never changes the state.
    void pet();
    void beginDragging();
    void endDragging();
    void windowMoved(QPointF delta);

    RurezPose displayedStatePose(double t) const;
    RurezPose statePose(const RurezState& state, double t, double stateElapsed) const;

    // Moves the frame timer's next firing to the interval the current activity calls for.
    void updatePacing(double t);
    RurezFramePacing::Input pacingInput(double t) const;
    // Advances one frame: hearts, meme expiry, movement, sleep, working energy and dock motion.
    void tick();

    // A hidden, minimised or unexposed window; a covered but mapped window still counts as seen.
    bool isOccluded() const;

    double startTime() const { return m_startTime; }
    double stateStart() const { return m_stateStart; }
    double lastActivityAt() const { return m_lastActivityAt; }
    double sleepAmount() const { return m_sleepAmount; }
    double movementEnergy() const { return m_movementEnergy; }
    double matrixEnergy() const { return m_matrixEnergy; }
    double movementUntil() const { return m_movementUntil; }
    double petUntil() const { return m_petUntil; }
    double dockMotionUntil() const { return m_dockMotionUntil; }
    bool isDragging() const { return m_isDragging; }
    QPoint look() const { return m_look; }
    const QList<Heart>& hearts() const { return m_hearts; }
    qsizetype bitmapCacheSize() const { return m_bitmapCache.size(); }
    qsizetype sleepGlyphCacheSize() const { return m_zGlyphCache.size(); }
    const QList<RainColumn>& rainSeed() const { return m_rainSeed; }

    // The rectangle the meme card may take, view coordinates with y upward.
    QRectF memeCardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FrameValues {
        double now = 0;
        double T = 0;
        EyeStyle eyeStyle = EyeStyle::normal;
        MascotGait gait = MascotGait::idle;
        bool accessories = false;
        bool badge = false;
        bool sleepGlyphs = false;
        RurezPose pose;
        int P = 0;
        double S = 0;
        double cx = 0;
        double cy = 0;
    };

    void changeState(RurezState state, double now);
    void watchWindow();
    void windowVisibilityChanged();
    bool slotChanged(const std::optional<SlotMeme>& before, const std::optional<SlotMeme>& after) const;

    // Renderer.
    FrameValues frameValues(double now) const;
    // Where the frame draws, in widget pixels, when it draws only the figure and its sleep glyphs
    // (a rectangle for each); nothing for a frame with anything else on show.
    std::optional<QRegion> quietFrameBounds(const FrameValues& frame);
    // Asks for the next frame: at rest only the pixels the last frame and this one cover.
    void requestFrame(double now);
    void renderFrame(QPainter* painter);
    const QImage& spriteBitmap(const BitmapKey& key);

    // Overlays.
    void drawMatrixRain(QPainter& painter, double t);
    // A null image when the glyph cannot be drawn.
    QImage rainGlyphImage(int index, int level);
    const TextFont& textFont();
    std::optional<TextImage> zGlyphImage(int index, double size);
    std::optional<TextImage> badgeMarkImage(double size);
    // Where each of the three sleep glyphs goes, in widget pixels (empty for one that cannot be drawn).
    QList<QRectF> sleepGlyphRects(const FrameValues& frame);
    void drawSleepGlyphs(QPainter& painter, const FrameValues& frame);
    void drawHearts(QPainter& painter, const FrameValues& frame);
    void drawBadge(QPainter& painter, const FrameValues& frame);
    void drawMemeBody(QPainter& painter, const FrameValues& frame);
    void drawMeme(QPainter& painter, const MemeAnimation& animation, double t);
    void drawCard(QPainter& painter, const QImage& frame, const QRectF& area, double scale, double alpha);
    // From view coordinates with y upward to the widget's.
    QRectF toWidget(const QRectF& rect) const;

    const MonotonicClock& m_clock;
    RandomSource& m_random;

    RurezState m_state;
    MascotSprite m_sprite = MascotSprite::tarvo();
    double m_startTime = 0;
    double m_stateStart = 0;
    double m_stateTransitionStart = 0;
    RurezPose m_stateTransitionFrom;
    QTimer* m_frameTimer = nullptr;
    double m_lastTickAt = 0;
    QPointer<QWidget> m_watchedWindow;
    QPointer<QWindow> m_watchedHandle;
    bool m_lastOccluded = false;        // as of the last change of the window's visibility
    std::optional<QRegion> m_lastDrawn; // where the last painted frame drew; nothing when unknown
    double m_dockMotionUntil = 0;
    double m_lastDockScale = 1;
    double m_lastDockSquashY = 1;
    double m_lastDockLift = 0;
    double m_petUntil = 0;
    QPoint m_look;
    QList<Heart> m_hearts;
    bool m_isDragging = false;
    double m_dragStartedAt = 0;
    double m_movementEnergy = 0;
    double m_movementUntil = 0;
    double m_sleepDelay = 300;
    double m_lastActivityAt = 0;
    double m_sleepAmount = 0;
    double m_lastReportedSleep = 0;
    double m_dockSquashY = 1;
    double m_dockLift = 0;
    double m_dockScale = 1;
    double m_sizeScale = 1;
    double m_matrixEnergy = 0;
    QList<RainColumn> m_rainSeed;
    QHash<int, QImage> m_rainGlyphCache; // a null image marks a glyph no installed font has
    QString m_rainGlyphs;
    QHash<BitmapKey, QImage> m_bitmapCache;
    QHash<int, TextImage> m_zGlyphCache;
    QHash<int, TextImage> m_badgeMarkCache;
    std::optional<TextFont> m_textFont;
    std::optional<MemeAnimation> m_memeAnimation;
    double m_memeStartedAt = 0;
    double m_memeDuration = 0;
    std::optional<QRectF> m_memeStage;
    std::optional<SlotMeme> m_defaultMeme;
    std::optional<SlotMeme> m_sleepingMeme;
    double m_defaultMemeSetAt = 0;
    double m_sleepingMemeSetAt = 0;
};

} // namespace wobblefen
