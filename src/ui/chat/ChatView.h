#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QPropertyAnimation;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace wobblefen {

class ChatOverlayModel;
class ChatService;
class MeetingNotesCard;
class MessageBubble;
class ProposalCard;
class VovCoordinator;

// The middle of the chat panel: a stack of banners (the chat error with "Retry" and "Dismiss", the
// screen-capture indicator, a card per pending proposal) above the scrolling transcript (a bubble
// per message, the live bubble of the reply being streamed, and the end marker it keeps in sight).
// It redraws from the chat service's and the coordinator's signals; the panel builds a new one at
// each opening.
class ChatView final : public QWidget {
    Q_OBJECT
public:
    // How long after it is first shown the transcript jumps to its end, unless the reader has moved
    // it by then.
    static constexpr int kFirstScrollDelayMs = 500;
    static constexpr int kScrollAnimationMs = 150;
    // Streamed text comes far faster than the screen is drawn: the live bubble takes it at most
    // once a frame.
    static constexpr int kPreviewFrameMs = 16;
    static constexpr int kPreviewFrameMaxMs = 500;

    // A view built in place of `predecessor` takes over its bubbles of messages that have not
    // changed, laid out as they are: a long message is not laid out again at each opening.
    ChatView(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent = nullptr,
             ChatView* predecessor = nullptr);

    // The banners and cards take at most this share of the view's height; past it they scroll
    // within it, and the transcript keeps the rest.
    static constexpr double kBannerShare = 0.5;
    // An error is shown whole even where it takes more than that, up to this share.
    static constexpr double kErrorShare = 0.75;

    QWidget* bannerStack() const { return m_banners; }
    // The scroll area that holds the banner stack.
    QScrollArea* bannerScroll() const { return m_bannerScroll; }
    QScrollArea* transcript() const { return m_scroll; }
    // The bubbles of the stored messages, in order, and the live one (null unless streaming).
    QList<MessageBubble*> bubbles() const;
    MessageBubble* streamingBubble() const { return m_streaming; }
    QList<ProposalCard*> proposalCards() const;
    QWidget* endMarker() const { return m_endMarker; }
    // The card of the meeting just finished, while the coordinator holds one.
    MeetingNotesCard* meetingCard() const { return m_meetingCard; }
    // Times the view scrolled to its end (each jump or animation counts once).
    int scrollsToEnd() const { return m_scrollsToEnd; }
    // Whether the first showing's jump to the end is still to come (or to be left out, the reader
    // having moved).
    bool firstScrollPending() const { return m_firstScrollPending; }
    // The buttons of the banners and cards, top to bottom, in the order the keyboard takes them.
    QList<QWidget*> bannerFocusOrder() const;

Q_SIGNALS:
    // The banners' buttons changed: their order for the keyboard is to be set again.
    void bannerFocusOrderChanged();
    // The card that had keyboard focus went, and no other card is left to take it.
    void bannerFocusLeft();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildBanners();
    void fitBanners();
    void syncProposalCards();
    void focusChanged(QWidget* now);
    void syncMessages();
    void syncStreaming();
    void previewChanged();
    void showPreview();
    void syncMeetingCard();
    void followGrowth(MessageBubble* bubble);
    void scrollToEnd(bool animated);

    QPointer<VovCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    QPointer<ChatService> m_chat;

    QScrollArea* m_bannerScroll = nullptr;
    QWidget* m_banners = nullptr;
    QVBoxLayout* m_bannerLayout = nullptr;
    QWidget* m_errorBanner = nullptr;
    QWidget* m_captureIndicator = nullptr;
    QList<ProposalCard*> m_cards;

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_transcriptLayout = nullptr;
    QHash<QUuid, MessageBubble*> m_bubbles;
    QList<MessageBubble*> m_bubbleOrder;
    MessageBubble* m_streaming = nullptr;
    QTimer* m_previewFrame = nullptr;
    QElapsedTimer m_previewShown;
    qint64 m_previewCostMs = 0;
    MeetingNotesCard* m_meetingCard = nullptr;
    QUuid m_meetingCardID;
    QWidget* m_endMarker = nullptr;
    qsizetype m_messageCount = 0;
    QPropertyAnimation* m_scrollAnimation = nullptr;
    bool m_shownOnce = false;
    bool m_firstScrollPending = true;
    // Set once the reader has moved the transcript themselves: it rests where they put it.
    bool m_readerMoved = false;
    // Whether the transcript keeps to its end: it does until the reader scrolls away from it, and
    // again once they come back.
    bool m_following = true;
    // Set while the view itself moves to the end.
    bool m_keepingEnd = false;
    int m_scrollsToEnd = 0;
};

} // namespace wobblefen
