#pragma once

#include "memes/MemeFolder.h"
#include "memes/MemeManifestEntry.h"

#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

class QMenu;
class QMimeData;
class QToolButton;

namespace wobblefen {

// One meme of the library editor: its thumbnail (read off the GUI thread when the card is first
// painted), its name, a corner button while the pointer is over it, a context menu and a drag
// that carries the file name. A read-only card has no button, menu or drag.
class MemeCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 64;

    MemeCard(MemeManifestEntry entry, QString directory, bool isInbox, bool readOnly,
             QList<MemeFolder> moveTargets, std::function<void(const QString&)> onMove,
             std::function<void()> onRemove, std::function<void()> onDelete, QWidget* parent = nullptr);

    const MemeManifestEntry& entry() const { return m_entry; }
    // The thumbnail has been read (or found unreadable).
    bool thumbnailLoaded() const { return m_loaded; }
    // The thumbnail's file has been asked for (the card was drawn).
    bool thumbnailRequested() const { return m_requested; }
    bool showsWarning() const { return m_loaded && m_thumbnail.isNull(); }
    QString caption() const;
    // The corner button shown while the pointer is over the card; none on a read-only card.
    QToolButton* cornerButton();
    // The context menu's actions, built fresh; empty for a read-only card.
    QList<QAction*> buildMenu(QMenu& menu);
    // The drag payload the card offers, or none when it offers no drag.
    QMimeData* dragPayload() const;

    // The thumbnail from a folder's file: the first frame, scaled to fill the frame and cropped;
    // a null image when the name is not a plain one or the file is no readable image.
    static QImage readThumbnail(const QString& directory, const QString& file);

Q_SIGNALS:
    void thumbnailReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void startThumbnail();

    MemeManifestEntry m_entry;
    QString m_directory;
    bool m_isInbox = false;
    bool m_readOnly = false;
    QList<MemeFolder> m_moveTargets;
    std::function<void(const QString&)> m_onMove;
    std::function<void()> m_onRemove;
    std::function<void()> m_onDelete;
    QToolButton* m_corner = nullptr;
    QImage m_thumbnail;
    bool m_loaded = false;
    bool m_requested = false;
    QPoint m_pressPos;
};

} // namespace wobblefen
