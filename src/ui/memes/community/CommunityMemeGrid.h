#pragma once

#include "memes/MemeCommunityRecords.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace wobblefen {

class CommunityMemeCard;

// One catalogue folder's memes in adaptive columns on a rounded surface. Cards are made only as
// their rows come into sight (and one row beyond), so a large catalogue never builds every card,
// nor starts every thumbnail, at once.
class CommunityMemeGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 10;
    static constexpr int kInset = 8;
    static constexpr int kMinHeight = 60;

    using CardFactory = std::function<CommunityMemeCard*(const CommunityMeme& meme, QWidget* parent)>;

    CommunityMemeGrid(QList<CommunityMeme> memes, CardFactory makeCard, QWidget* parent = nullptr);

    const QList<CommunityMeme>& memes() const { return m_memes; }
    // The cards made so far, in catalogue order.
    QList<CommunityMemeCard*> cards() const;
    // Makes the cards of the rows now in sight and of the row after them.
    void ensureCards();

    int columns(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int rows(int width) const;
    QPoint cardPosition(int index) const;
    void placeCards();
    void scheduleEnsure();

    QList<CommunityMeme> m_memes;
    CardFactory m_makeCard;
    QList<CommunityMemeCard*> m_cards; // null until made
    bool m_ensureScheduled = false;
};

} // namespace wobblefen
