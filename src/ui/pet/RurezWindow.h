#pragma once

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>

class QTimer;
class QWindow;

namespace wobblefen {

// The pet's own window: frameless, translucent, above ordinary windows, left out of the taskbar
// and never given keyboard focus, so clicking the pet never takes focus from the application the
// user is working in. Where the desktop has no compositor, translucent pixels would show as a
// box: the window then shapes itself to what its content draws.
class RurezWindow final : public QWidget {
    Q_OBJECT
public:
    explicit RurezWindow(const QRect& contentRect, QWidget* parent = nullptr);

    // Called with the new top-left corner whenever the window moves, whoever moved it.
    std::function<void(QPoint)> onMoved;
    // Called once the window has kept one size for a second after it changed or came back from
    // being minimised: the buffers its frames made and dropped on the way are gone by then.
    std::function<void()> onSizeSettled;
    static constexpr int kSizeSettleMs = 1000;
    // Called when the window comes back from being minimised.
    std::function<void()> onRestored;

    // Shows the window and raises it without activating it.
    void orderFront();
    void orderOut() { hide(); }

    // Cuts the window to the opaque pixels of its content, following every repaint.
    void setShapedByAlpha(bool shaped);
    // Sets a shape on the native window; the window puts on the screen what a new shape takes in.
    // QWindow::setMask when unset.
    std::function<void(QWindow*, const QRegion&)> setNativeShape;
    bool isShapedByAlpha() const { return m_shaped; }
    // The shape now in force on the native window (the widget itself stays unclipped, so every
    // repaint holds the whole content); empty while unshaped.
    const QRegion& shape() const { return m_shape; }

protected:
    bool event(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void watch(QObject* object);
    void scheduleShapeUpdate();
    void updateShape();
    QImage drawnContent();
    void applyShape(QWindow* handle, const QRegion& shape);

    bool m_shaped = false;
    bool m_shapeUpdatePending = false;
    bool m_repainting = false;    // inside the window's own batch of repaints
    bool m_shapeOutdated = false; // a repaint in that batch may have changed the opaque pixels
    bool m_renderingShape = false;
    QRegion m_shape;
    // The strip a grown shape uncovered, flushed by the window itself right after: the server's
    // expose of it needs no second flush.
    QRegion m_uncoveredStrip;
    QPointer<QWindow> m_filteredHandle;
    QTimer* m_sizeSettle = nullptr;
    QImage m_shapeMask; // the opaque pixels m_shape was made from
    QRegion m_dirty;    // repainted since the shape was last made
    bool m_dirtyAll = true;
};

} // namespace wobblefen
