#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QPolygon>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace wobblefen {

class RurezChromeButton;

// The pet window's content: tells a drag from a click, reports clicks with their click count,
// shows the minimize and quit buttons while the pointer is over the pet, and offers the pet's
// right-click menu. The mascot view inside handles no mouse buttons, so presses anywhere on the
// pet reach this view; what the callbacks do is the owner's business.
class MenuContainerView final : public QWidget {
    Q_OBJECT
public:
    // Travel (points) after which a press becomes a drag.
    static constexpr double kDragThreshold = 3;
    static constexpr int kChromeFadeMs = 150;

    explicit MenuContainerView(const QRect& frame, QWidget* parent = nullptr);

    std::function<void()> onDragBegan;
    // The pointer's movement since the previous event, in screen points.
    std::function<void(QPointF)> onDragMoved;
    std::function<void()> onDragEnded;
    // A press and release without a drag, with its click count (2 for the second click of a
    // double click); every click is reported at once.
    std::function<void(int)> onClicked;
    std::function<void()> onMinimize;
    std::function<void()> onQuit;

    // The application's quit action, which the right-click menu offers; without one the menu
    // quits the application itself.
    void setQuitAction(QAction* action) { m_quitAction = action; }

    const QList<RurezChromeButton*>& chromeButtons() const { return m_chromeButtons; }
    bool chromeHoverVisible() const { return m_chromeHoverVisible; }

    // Where the window is cut to what its content draws (no compositor), the buttons' translucent
    // discs and the gap between them and the figure are not part of the window: the pointer would
    // leave the pet on its way to a button and the buttons would go. While they show, the view
    // then paints an opaque plate under them that reaches to the figure, so they and the way to
    // them belong to the window; once they hide, the plate goes.
    void setChromePlated(bool plated);
    bool isChromePlated() const { return m_chromePlated; }
    // The plate, in this view's coordinates; empty while none is painted.
    QPolygon chromePlate() const;
    // The figure's centre in this view's coordinates, where the plate reaches to; unset, the
    // view's own centre.
    std::function<QPoint()> figureCentre;
    bool isDragging() const { return m_dragged; }
    double dragDistance() const { return m_dragDistance; }

    // Fills the right-click menu in place of its own items and says whether it did; unset or
    // false, the menu holds its own items.
    std::function<bool(QMenu&)> fillContextMenu;

    // A new right-click menu: "Minimize Rurez", a separator, "Quit Wobblefen" (Ctrl+Q), unless
    // fillContextMenu fills it. Once it closes, hideChromeIfPointerAway runs.
    QMenu* makeContextMenu();

    // Hides the hover chrome unless the pointer is over the pet (in its window's shape, where it
    // has one). The right-click menu holds the pointer while it shows, so the pet never hears that
    // the pointer left: without this the chrome, and the plate that takes other windows' clicks,
    // would stay until the pointer came back and left again. Runs when the menu closes, after the
    // chosen item's work (a dialog it opens among it); a pointer still over the pet leaves it as
    // usual later.
    void hideChromeIfPointerAway();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void setHovered(bool hovered);
    void fadeChrome(bool in);
    void chromeMinimize();
    void chromeQuit();

    std::optional<QPointF> m_lastMouseLocation;
    double m_dragDistance = 0;
    bool m_dragged = false;
    int m_pressClickCount = 1;
    QList<RurezChromeButton*> m_chromeButtons;
    bool m_chromeHoverVisible = false;
    bool m_chromePlated = false;
    bool m_plateShown = false; // from the pointer's entry to the end of the buttons' fade-out
    QPointer<QAction> m_quitAction;
};

} // namespace wobblefen
