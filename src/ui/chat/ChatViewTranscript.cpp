// The chat view's transcript: a bubble per stored message, the live bubble of the reply being
// streamed, a finished meeting's card, and the end the transcript keeps in sight while the reader
// follows it.
#include "ui/chat/ChatView.h"

#include "ui/meetings/MeetingNotesCard.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MessageBubble.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QDateTime>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace wobblefen {

using namespace Qt::StringLiterals;

void ChatView::syncMessages() {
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
    QWidget* content = m_scroll->widget();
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
            bubble = new MessageBubble(message, false, content);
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
            m_transcriptLayout->removeWidget(order[i]);
            m_transcriptLayout->insertWidget(i, order[i]);
            order[i]->show();
        }
    }
    m_bubbleOrder = order;
}

void ChatView::syncStreaming() {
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
    m_streaming = new MessageBubble(live, true, m_scroll->widget());
    followGrowth(m_streaming);
    // After the messages and before a finished meeting's card, which stays last.
    QWidget* next = m_meetingCard ? static_cast<QWidget*>(m_meetingCard) : m_endMarker;
    m_transcriptLayout->insertWidget(m_transcriptLayout->indexOf(next), m_streaming);
    m_streaming->show();
}

void ChatView::previewChanged() {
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

void ChatView::showPreview() {
    // Once the stored reply has taken the live bubble over, the emptied preview brings no new one.
    if (!m_chat || (!m_streaming && m_chat->streamingPreview().isEmpty()))
        return;
    m_previewShown.start();
    syncStreaming();
    if (m_following)
        scrollToEnd(!ThemeEnvironment::reduceMotion(this));
    m_previewCostMs = m_previewShown.elapsed();
}

void ChatView::syncMeetingCard() {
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
        m_scroll->widget());
    m_meetingCard->setObjectName(u"meeting-notes-"_s + shown.id.toString(QUuid::WithoutBraces).toUpper());
    m_meetingCardID = shown.id;
    m_transcriptLayout->insertWidget(m_transcriptLayout->indexOf(m_endMarker), m_meetingCard);
    m_meetingCard->show();
}

void ChatView::followGrowth(MessageBubble* bubble) {
    // A long text fills its bubble a slice at a time after the change that brought it: while the
    // reader follows the end, it follows.
    connect(bubble, &MessageBubble::grown, this, [this] {
        if (m_following)
            scrollToEnd(!ThemeEnvironment::reduceMotion(this));
    });
}

void ChatView::scrollToEnd(bool animated) {
    ++m_scrollsToEnd;
    const QScopedValueRollback keeping(m_keepingEnd, true);
    // Lay out the new content now, so the end is where it will be drawn. A bubble's new text
    // reaches the transcript's layout a level per pass of the event loop: bring its levels up to
    // date first, or the end is measured where it was before the change (a reply that came in one
    // burst would end far above its end).
    QList<MessageBubble*> shown = m_bubbleOrder;
    if (m_streaming)
        shown << m_streaming;
    for (MessageBubble* bubble : std::as_const(shown)) {
        bubble->bubble()->layout()->activate();
        bubble->layout()->activate();
    }
    QWidget* content = m_scroll->widget();
    QLayout* layout = content->layout();
    layout->activate();
    const int width = m_scroll->viewport()->width();
    const int needed =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    content->resize(width, std::max(m_scroll->viewport()->height(), needed));
    QScrollBar* bar = m_scroll->verticalScrollBar();
    m_following = true;
    bar->setRange(0, std::max(0, content->height() - m_scroll->viewport()->height()));
    const int end = bar->maximum();
    m_scrollAnimation->stop();
    if (!animated) {
        bar->setValue(end);
        return;
    }
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(end);
    m_scrollAnimation->start();
}

} // namespace wobblefen
