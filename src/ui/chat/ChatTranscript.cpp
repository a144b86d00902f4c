#include "ui/chat/ChatTranscript.h"

#include "ui/meetings/MeetingNotesCard.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MessageBubble.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace wobblefen {

using namespace Qt::StringLiterals;

ChatTranscript::ChatTranscript(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent,
                               ChatTranscript* predecessor)
    : QWidget(parent), m_coordinator(&coordinator), m_model(&model), m_chat(&coordinator.chat()) {
    setObjectName(u"chatTranscriptContent"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 12, 16, 12);
    m_layout->setSpacing(12);
    m_endMarker = new QWidget(this);
    m_endMarker->setObjectName(u"bottom"_s);
    m_endMarker->setFixedHeight(1);
    m_layout->addWidget(m_endMarker);
    m_layout->addStretch();

    connect(m_chat, &ChatService::messagesChanged, this, [this] {
        syncMessages();
        const QList<ChatMessage>& messages = m_chat->messages();
        if (messages.size() != m_messageCount) {
            m_messageCount = messages.size();
            Q_EMIT countChanged(!messages.isEmpty() && messages.last().role == ChatMessage::Role::user);
        }
    });
    connect(m_chat, &ChatService::isStreamingChanged, this, &ChatTranscript::syncStreaming);
    connect(m_coordinator, &VovCoordinator::completedMeetingChanged, this, &ChatTranscript::syncMeetingCard);
    m_previewFrame = new QTimer(this);
    m_previewFrame->setSingleShot(true);
    connect(m_previewFrame, &QTimer::timeout, this, &ChatTranscript::showPreview);
    connect(m_chat, &ChatService::streamingPreviewChanged, this, &ChatTranscript::previewChanged);

    if (predecessor) {
        for (MessageBubble* bubble : std::as_const(predecessor->m_bubbleOrder)) {
            predecessor->m_layout->removeWidget(bubble);
            bubble->setParent(this);
            followGrowth(bubble);
            m_bubbles.insert(bubble->message().id, bubble);
        }
        predecessor->m_bubbles.clear();
        predecessor->m_bubbleOrder.clear();
    }
    syncMessages();
    m_messageCount = m_chat->messages().size();
    syncStreaming();
    syncMeetingCard();
}

void ChatTranscript::paintEvent(QPaintEvent*) {
    // The transcript follows the view's background.
    QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
}

void ChatTranscript::syncMessages() {
    if (!m_chat)
        return;
    // The live bubble shows what it was last given: bring it up to date, so that the reply it
    // streamed, once stored, can take it over.
    if (m_streaming && m_previewFrame->isActive()) {
        m_previewFrame->stop();
        showPreview();
    }
    QHash<QUuid, MessageBubble*> kept = m_bubbles;
    QList<MessageBubble*> order;
    for (const ChatMessage& message : m_chat->messages()) {
        MessageBubble* bubble = kept.take(message.id);
        if (bubble) {
            if (bubble->message() != message)
                bubble->setMessage(message);
        } else if (m_streaming && message.role != ChatMessage::Role::user &&
                   m_streaming->message().text == message.text) {
            // A long reply is not laid out a second time.
            bubble = std::exchange(m_streaming, nullptr);
            bubble->settle(message);
        } else {
            bubble = new MessageBubble(message, false, this);
            followGrowth(bubble);
        }
        order << bubble;
    }
    for (MessageBubble* gone : std::as_const(kept))
        delete gone;
    m_bubbles.clear();
    for (MessageBubble* bubble : std::as_const(order))
        m_bubbles.insert(bubble->message().id, bubble);
    // Only a change of order moves widgets in the layout.
    if (order != m_bubbleOrder) {
        for (int i = 0; i < order.size(); ++i) {
            m_layout->removeWidget(order[i]);
            m_layout->insertWidget(i, order[i]);
            order[i]->show();
        }
    }
    m_bubbleOrder = order;
}

void ChatTranscript::syncStreaming() {
    if (!m_chat)
        return;
    if (!m_chat->isStreaming()) {
        m_previewFrame->stop();
        m_previewCostMs = 0;
        delete m_streaming;
        m_streaming = nullptr;
        return;
    }
    // A message made afresh on each change; the one live bubble shows it in place.
    const ChatMessage live(QUuid::createUuid(), ChatMessage::Role::assistant, m_chat->streamingPreview(),
                           QDateTime::currentDateTimeUtc(), false);
    if (m_streaming) {
        m_streaming->setMessage(live);
        return;
    }
    m_streaming = new MessageBubble(live, true, this);
    followGrowth(m_streaming);
    // After the messages and before a finished meeting's card, which stays last.
    QWidget* next = m_meetingCard ? static_cast<QWidget*>(m_meetingCard) : m_endMarker;
    m_layout->insertWidget(m_layout->indexOf(next), m_streaming);
    m_streaming->show();
}

void ChatTranscript::previewChanged() {
    if (m_previewFrame->isActive())
        return;
    // The first piece after a quiet frame shows at once; the rest of a burst with the next frame.
    // Showing a preview costs about the reply's length, so a long reply is shown less often: the
    // preview takes at most about a fifth of the time and the window keeps answering.
    const qint64 frame = std::clamp<qint64>(m_previewCostMs * 4, kPreviewFrameMs, kPreviewFrameMaxMs);
    const qint64 since = m_previewShown.isValid() ? m_previewShown.elapsed() : frame;
    if (since >= frame)
        showPreview();
    else
        m_previewFrame->start(int(frame - since));
}

void ChatTranscript::showPreview() {
    // Once the stored reply has taken the live bubble over, the emptied preview brings no new one.
    if (!m_chat || (!m_streaming && m_chat->streamingPreview().isEmpty()))
        return;
    m_previewShown.start();
    syncStreaming();
    // Where the transcript follows its end, the scroll to it is part of the preview's cost.
    Q_EMIT grew();
    m_previewCostMs = m_previewShown.elapsed();
}

void ChatTranscript::syncMeetingCard() {
    if (!m_coordinator)
        return;
    const std::optional<MeetingRecord>& record = m_coordinator->completedMeeting();
    // A card per meeting: a new finished meeting replaces the card of an earlier one.
    if (m_meetingCard && (!record || record->id != m_meetingCardID)) {
        delete m_meetingCard;
        m_meetingCard = nullptr;
    }
    if (!record || m_meetingCard)
        return;
    const MeetingRecord shown = *record;
    QPointer<ChatOverlayModel> model = m_model;
    QPointer<VovCoordinator> coordinator = m_coordinator;
    m_meetingCard = new MeetingNotesCard(
        shown,
        [model, shown] {
            if (model)
                model->setNotesSheetRecord(shown);
        },
        [coordinator] {
            // The card goes; the meeting stays in the stored list.
            if (coordinator)
                coordinator->dismissCompletedMeeting();
        },
        this);
    m_meetingCard->setObjectName(u"meeting-notes-"_s + shown.id.toString(QUuid::WithoutBraces).toUpper());
    m_meetingCardID = shown.id;
    m_layout->insertWidget(m_layout->indexOf(m_endMarker), m_meetingCard);
    m_meetingCard->show();
}

void ChatTranscript::followGrowth(MessageBubble* bubble) {
    // A long text fills its bubble a slice at a time after the change that brought it.
    connect(bubble, &MessageBubble::grown, this, &ChatTranscript::grew);
}

void ChatTranscript::layOutNow() {
    // A bubble's new text reaches the transcript's layout a level per pass of the event loop: bring
    // its levels up to date first, or the end is measured where it was before the change (a reply
    // that came in one burst would end far above its end).
    QList<MessageBubble*> shown = m_bubbleOrder;
    if (m_streaming)
        shown << m_streaming;
    for (MessageBubble* bubble : std::as_const(shown)) {
        bubble->bubble()->layout()->activate();
        bubble->layout()->activate();
    }
    m_layout->activate();
}

} // namespace wobblefen
