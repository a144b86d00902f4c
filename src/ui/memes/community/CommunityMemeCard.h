#pragma once

#include "memes/MemeCommunityRecords.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPainter;
class QTimer;
class QToolButton;

namespace wobblefen {

class CommunityThumbnailLoader;

// The small indeterminate progress indicator of the community screens: spokes fading round from
// `phase` (0 to kSpinnerSpokes - 1).
inline constexpr int kSpinnerSpokes = 8;
void drawCommunitySpinner(QPainter& p, const QRectF& box, const QColor& colour, int phase);

// One meme of the community catalogue: its thumbnail, fetched the first time the card is drawn,
// its file name, a plus button while the pointer is over it (a small progress indicator instead
// while the meme is being added) and a context menu with "Add to My Memes".
class CommunityMemeCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 64;
    static constexpr int kSpacing = 4;
    static constexpr int kCaptionHeight = 14;
    static constexpr int kHeight = kThumbHeight + kSpacing + kCaptionHeight;

    enum class Thumbnail { notLoaded, loaded, failed };

    CommunityMemeCard(CommunityMeme meme, std::optional<QUrl> imageURL, bool isAdding, std::function<void()> onAdd,
                      CommunityThumbnailLoader* loader, QWidget* parent = nullptr);

    const CommunityMeme& meme() const { return m_meme; }
    const std::optional<QUrl>& imageURL() const { return m_imageURL; }
    bool isAdding() const { return m_isAdding; }
    void setAdding(bool adding);
    bool isHovering() const { return m_hovering; }
    Thumbnail thumbnail() const { return m_thumbnail; }
    // The thumbnail has been asked for (the card was drawn with an address).
    bool thumbnailRequested() const { return m_requested; }
    // The plus button; shown only while hovered and not adding.
    QToolButton* plusButton() const { return m_plus; }
    // Fills `menu` with the card's one item.
    QAction* buildMenu(QMenu& menu);

Q_SIGNALS:
    void thumbnailChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void requestThumbnail();
    void syncOverlay();
    void syncSpinner();
    bool spinning() const;

    CommunityMeme m_meme;
    std::optional<QUrl> m_imageURL;
    bool m_isAdding = false;
    std::function<void()> m_onAdd;
    QPointer<CommunityThumbnailLoader> m_loader;
    bool m_hovering = false;
    Thumbnail m_thumbnail = Thumbnail::notLoaded;
    bool m_requested = false;
    QImage m_image;
    QToolButton* m_plus = nullptr;
    QTimer* m_spinner = nullptr;
    int m_spinPhase = 0;
};

} // namespace wobblefen
