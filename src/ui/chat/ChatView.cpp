#include "ui/chat/ChatView.h"

#include "ui/chat/ChatBannerStack.h"
#include "ui/chat/ChatTranscript.h"
#include "ui/chat/ChatTranscriptScroll.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;

ChatView::ChatView(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent,
                   ChatView* predecessor)
    : QWidget(parent) {
    setObjectName(u"chatView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    m_banners = new ChatBannerStack(coordinator, this);
    connect(m_banners, &ChatBannerStack::focusOrderChanged, this, &ChatView::bannerFocusOrderChanged);
    connect(m_banners, &ChatBannerStack::focusLeft, this, &ChatView::bannerFocusLeft);
    column->addWidget(m_banners);

    m_scroll = new ChatTranscriptScroll(this);
    m_transcript = new ChatTranscript(coordinator, model, m_scroll->viewport(),
                                      predecessor ? predecessor->m_transcript : nullptr);
    m_scroll->setTranscript(m_transcript);
    if (predecessor)
        m_scroll->verticalScrollBar()->setRange(0, predecessor->m_scroll->verticalScrollBar()->maximum());
    column->addWidget(m_scroll, 1);
    // What the user just sent brings them to the end; anything else only while they are there.
    connect(m_transcript, &ChatTranscript::countChanged, m_scroll, [scroll = m_scroll](bool userSent) {
        if (userSent)
            scroll->follow();
        scroll->followEnd();
    });
    connect(m_transcript, &ChatTranscript::grew, m_scroll, &ChatTranscriptScroll::followEnd);
}

QWidget* ChatView::bannerStack() const {
    return m_banners->stack();
}

QList<ProposalCard*> ChatView::proposalCards() const {
    return m_banners->proposalCards();
}

QList<QWidget*> ChatView::bannerFocusOrder() const {
    return m_banners->focusOrder();
}

QList<MessageBubble*> ChatView::bubbles() const {
    return m_transcript->bubbles();
}

MessageBubble* ChatView::streamingBubble() const {
    return m_transcript->streamingBubble();
}

MeetingNotesCard* ChatView::meetingCard() const {
    return m_transcript->meetingCard();
}

QWidget* ChatView::endMarker() const {
    return m_transcript->endMarker();
}

int ChatView::scrollsToEnd() const {
    return m_scroll->scrollsToEnd();
}

bool ChatView::firstScrollPending() const {
    return m_scroll->firstScrollPending();
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_banners->fit();
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
}

} // namespace wobblefen
