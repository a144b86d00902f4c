#pragma once

#include "ui/chat/ChatBannerStack.h"
#include "ui/chat/ChatTranscriptScroll.h"

#include <QWidget>

namespace wobblefen {

class ChatOverlayModel;
class ChatTranscript;
class MeetingNotesCard;
class MessageBubble;
class ProposalCard;
class VovCoordinator;

// The middle of the chat panel: the banners and cards (ChatBannerStack) above the scrolling
// transcript (ChatTranscriptScroll around ChatTranscript), which follows what the transcript shows.
// The panel builds a new one at each opening.
class ChatView final : public QWidget {
    Q_OBJECT
public:
    // A view built in place of `predecessor` takes over its bubbles of messages that have not
    // changed, laid out as they are, and its transcript's scroll range.
    ChatView(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent = nullptr,
             ChatView* predecessor = nullptr);

    ChatBannerStack* bannerScroll() const { return m_banners; }
    ChatTranscriptScroll* transcript() const { return m_scroll; }
    ChatTranscript* transcriptContent() const { return m_transcript; }

    // Read through from the parts.
    QWidget* bannerStack() const;
    QList<ProposalCard*> proposalCards() const;
    // The buttons of the banners and cards, top to bottom, in the order the keyboard takes them.
    QList<QWidget*> bannerFocusOrder() const;
    QList<MessageBubble*> bubbles() const;
    MessageBubble* streamingBubble() const;
    MeetingNotesCard* meetingCard() const;
    QWidget* endMarker() const;
    int scrollsToEnd() const;
    bool firstScrollPending() const;

Q_SIGNALS:
    // The banners' buttons changed: their order for the keyboard is to be set again.
    void bannerFocusOrderChanged();
    // The card that had keyboard focus went, and no other card is left to take it.
    void bannerFocusLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatBannerStack* m_banners = nullptr;
    ChatTranscript* m_transcript = nullptr;
    ChatTranscriptScroll* m_scroll = nullptr;
};

} // namespace wobblefen
