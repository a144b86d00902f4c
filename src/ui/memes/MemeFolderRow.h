#pragma once

#include "memes/MemeFolder.h"
#include "ui/memes/MemeDropItem.h"

#include <QList>
#include <QWidget>

#include <functional>

class QMenu;
class QMimeData;

namespace wobblefen {

class KitLabel;
class ToggleSwitch;

// One folder of the library editor's sidebar: its kind icon, its name, how many memes it holds and
// its on/off switch. It changes nothing itself: a click, the switch, the menu and drops leave
// through the callbacks, and it shows whatever folder value it is built with next. A callback left
// empty removes its menu item; without `onDropProviders` the row takes no drops.
class MemeFolderRow final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onSelect;
        std::function<void(bool enabled)> onSetEnabled;
        std::function<void(QList<MemeDropItem>)> onDropProviders;
        std::function<void()> onRename;
        std::function<void()> onSubmitPack;
        std::function<void()> onDelete;
        std::function<void()> onUnsubscribe;
    };

    MemeFolderRow(MemeFolder folder, bool isSelected, Callbacks callbacks, QWidget* parent = nullptr);

    const MemeFolder& folder() const { return m_folder; }
    bool isSelected() const { return m_selected; }
    bool isTargeted() const { return m_targeted; }
    QString symbolName() const;
    QString countText() const;
    // The name as drawn: elided in the middle to the room it has.
    QString shownName() const;
    ToggleSwitch* enabledSwitch() const { return m_switch; }
    qreal drawnOpacity() const { return m_folder.enabled ? 1.0 : 0.5; }
    // The context menu's actions, built fresh; empty when no menu callback is given.
    QList<QAction*> buildMenu(QMenu& menu);

    // "1 meme", "0 memes", "12 memes".
    static QString countLine(int entryCount);
    // A drag the row would take: the card type, a local file or an image.
    static bool accepts(const QMimeData& mime);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);

    MemeFolder m_folder;
    bool m_selected = false;
    Callbacks m_callbacks;
    KitLabel* m_name = nullptr;
    KitLabel* m_count = nullptr;
    ToggleSwitch* m_switch = nullptr;
    bool m_targeted = false;
};

} // namespace wobblefen
