#pragma once

#include "memes/MemeFolder.h"
#include "memes/MemeManifestEntry.h"
#include "ui/memes/MemeDropItem.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace wobblefen {

class KitLabel;
class MemeCard;

// One titled section of the library editor: a grid of meme cards for one tag of the selected
// folder, and the drop zone that gives the tag to images dropped on it. It changes nothing itself:
// drops and the cards' actions leave through the callbacks.
class MemeSectionView final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString hint;
        QList<MemeManifestEntry> entries;
        std::optional<QString> tag;
        bool isInbox = false;
        bool readOnly = false;
        QString directory;
        std::function<void(QList<MemeDropItem>, std::optional<QString>)> onDrop;
        std::function<void(const QString& file, const QString& tag)> onRemoveTag;
        std::function<void(const QString& file)> onDelete;
        QList<MemeFolder> moveTargets;
        std::function<void(const QString& file, const QString& folderID)> onMove;
    };

    explicit MemeSectionView(Config config, QWidget* parent = nullptr);

    const Config& config() const { return m_config; }
    QList<MemeCard*> cards() const { return m_cards; }
    QString headerText() const;
    bool isTargeted() const { return m_targeted; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int columns(int width) const;
    int countWidth(int width) const;
    int gridTop(int width) const;
    QRect gridRect(int width) const;
    void placeCards();

    Config m_config;
    KitLabel* m_title = nullptr;
    KitLabel* m_count = nullptr;
    QList<MemeCard*> m_cards;
    bool m_targeted = false;
};

} // namespace wobblefen
