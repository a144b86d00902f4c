#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace wobblefen {

class ChatOverlayModel;
class ChatService;
class MeetingNotesCard;
class MessageBubble;
class VovCoordinator;

// What the chat's transcript shows, top to bottom: a bubble per stored message, the live bubble of
// the reply being streamed, a finished meeting's card, and the end marker. Kept up to date from the
// chat service's and the coordinator's signals; it tells when it grew or its messages changed in
// number, and its scroll area (ChatTranscriptScroll) decides where to look.
class ChatTranscript final : public QWidget {
    Q_OBJECT
public:
    // Streamed text comes far faster than the screen is drawn: the live bubble takes it at most
    // once a frame.
    static constexpr int kPreviewFrameMs = 16;
    static constexpr int kPreviewFrameMaxMs = 500;

    // A transcript built in place of `predecessor` takes over its bubbles of messages that have not
    // changed, laid out as they are: a long message is not laid out again at each opening.
    ChatTranscript(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent = nullptr,
                   ChatTranscript* predecessor = nullptr);

    // The bubbles of the stored messages, in order, and the live one (null unless streaming).
    const QList<MessageBubble*>& bubbles() const { return m_bubbleOrder; }
    MessageBubble* streamingBubble() const { return m_streaming; }
    // The card of the meeting just finished, while the coordinator holds one.
    MeetingNotesCard* meetingCard() const { return m_meetingCard; }
    QWidget* endMarker() const { return m_endMarker; }
    // Lays out the new content now, so that its end is where it will be drawn.
    void layOutNow();

Q_SIGNALS:
    // The stored messages changed in number; `userSent` when the newest is the user's own.
    void countChanged(bool userSent);
    // A bubble grew: the live one took new text, or a long text filled in another slice.
    void grew();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncMessages();
    void syncStreaming();
    void previewChanged();
    void showPreview();
    void syncMeetingCard();
    void followGrowth(MessageBubble* bubble);

    QPointer<VovCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    QPointer<ChatService> m_chat;

    QVBoxLayout* m_layout = nullptr;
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
};

} // namespace wobblefen
