#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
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
    bool isDragging() const { return m_dragged; }
    double dragDistance() const { return m_dragDistance; }

    // Fills the right-click menu in place of its own items and says whether it did; unset or
    // false, the menu holds its own items.
    std::function<bool(QMenu&)> fillContextMenu;

    // A new right-click menu: "Minimize Rurez", a separator, "Quit Wobblefen" (Ctrl+Q), unless
    // fillContextMenu fills it.
    QMenu* makeContextMenu();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void fadeChrome(bool in);
    void chromeMinimize();
    void chromeQuit();

    std::optional<QPointF> m_lastMouseLocation;
    double m_dragDistance = 0;
    bool m_dragged = false;
    int m_pressClickCount = 1;
    QList<RurezChromeButton*> m_chromeButtons;
    bool m_chromeHoverVisible = false;
    QPointer<QAction> m_quitAction;
};

} // namespace wobblefen
