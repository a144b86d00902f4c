// The chat view itself: its banner stack above its scrolling transcript, how the transcript follows
// its end or stays where the reader put it, and its first jump to the end once shown. The banners
// and the transcript's contents are in ChatViewBanners.cpp and ChatViewTranscript.cpp.
#include "ui/chat/ChatView.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MessageBubble.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The content of the transcript and of the banner stack follows the view's background.
class TranscriptContent final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
    }
};

// A ring in the accent around the transcript's visible part, over its bubbles.
class TranscriptFocusRing final : public QWidget {
public:
    explicit TranscriptFocusRing(QWidget* parent) : QWidget(parent) {
        setObjectName(u"chatTranscriptFocusRing"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), RevizUvera::cardRadius,
                                RevizUvera::cardRadius);
    }
};

// The transcript's scroll area. When it gets shorter (a card or a banner appeared above it), it
// reports whether its end was in sight just before. The keyboard reaches it as one stop, where the
// arrows and page keys scroll it; it shows a ring while the keyboard is there.
class TranscriptScroll final : public QScrollArea {
public:
    explicit TranscriptScroll(QWidget* parent) : QScrollArea(parent) {
        setFocusPolicy(Qt::StrongFocus);
        m_ring = new TranscriptFocusRing(viewport());
    }

    std::function<void(bool endWasInSight, int oldMaximum)> onShrunk;

protected:
    // Called for the viewport's resizes too, before the scroll bar takes the new range.
    void resizeEvent(QResizeEvent* event) override {
        QScrollBar* bar = verticalScrollBar();
        const int oldMaximum = bar->maximum();
        const bool endInSight = bar->value() >= oldMaximum;
        QScrollArea::resizeEvent(event);
        m_ring->setGeometry(viewport()->rect());
        if (event->size().height() < event->oldSize().height() && onShrunk)
            onShrunk(endInSight, oldMaximum);
    }
    // Shown only for focus that came from the keyboard, as the kit's buttons do.
    void focusInEvent(QFocusEvent* event) override {
        QScrollArea::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
            m_ring->setGeometry(viewport()->rect());
            m_ring->raise();
            m_ring->show();
        }
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScrollArea::focusOutEvent(event);
        m_ring->hide();
    }

private:
    TranscriptFocusRing* m_ring = nullptr;
};

} // namespace

ChatView::ChatView(VovCoordinator& coordinator, ChatOverlayModel& model, QWidget* parent,
                   ChatView* predecessor)
    : QWidget(parent), m_coordinator(&coordinator), m_model(&model), m_chat(&coordinator.chat()) {
    setObjectName(u"chatView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    // The banners and cards keep their own heights and scroll within a bounded part of the view, so
    // that however many proposals wait, each keeps its text and buttons and the transcript stays.
    m_bannerScroll = new QScrollArea(this);
    m_bannerScroll->setObjectName(u"chatBannerScroll"_s);
    m_bannerScroll->setFrameShape(QFrame::NoFrame);
    m_bannerScroll->setWidgetResizable(true);
    m_bannerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bannerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own for the keyboard: its buttons are, and each scrolls itself into sight.
    m_bannerScroll->setFocusPolicy(Qt::NoFocus);
    m_banners = new TranscriptContent;
    m_banners->setObjectName(u"chatBannerStack"_s);
    m_bannerLayout = new QVBoxLayout(m_banners);
    m_bannerLayout->setContentsMargins(12, 0, 12, 0);
    m_bannerLayout->setSpacing(8);
    m_bannerLayout->addStretch();
    m_bannerScroll->setWidget(m_banners);
    // Never wider than the view: a card that asked for more would take every card's buttons past
    // the edge with it, where nothing scrolls sideways to them.
    m_banners->setMinimumWidth(1);
    m_banners->installEventFilter(this);
    // A button reached by the keyboard is scrolled into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
    column->addWidget(m_bannerScroll);

    auto* scroll = new TranscriptScroll(this);
    m_scroll = scroll;
    m_scroll->setObjectName(u"chatTranscript"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new TranscriptContent;
    content->setObjectName(u"chatTranscriptContent"_s);
    m_transcriptLayout = new QVBoxLayout(content);
    m_transcriptLayout->setContentsMargins(16, 12, 16, 12);
    m_transcriptLayout->setSpacing(12);
    m_endMarker = new QWidget(content);
    m_endMarker->setObjectName(u"bottom"_s);
    m_endMarker->setFixedHeight(1);
    m_transcriptLayout->addWidget(m_endMarker);
    m_transcriptLayout->addStretch();
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    m_scrollAnimation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(kScrollAnimationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // The transcript follows its end (a reply streaming in, a long text filling in, the scroll bar
    // appearing and narrowing the text) while the reader is there; a reader who scrolls away is
    // left where they are until they come back to the end.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The wheel, the keys, the scroll bar's handle, arrows and track all move it by an action.
    connect(bar, &QScrollBar::actionTriggered, this, [this] {
        m_scrollAnimation->stop();
        const QScrollBar* bar = m_scroll->verticalScrollBar();
        m_following = bar->sliderPosition() >= bar->maximum();
        m_readerMoved = true;
    });
    // Anything else that moves it and is not the view keeping its end: the scroll bar's menu, a
    // widget scrolled into sight.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_keepingEnd && m_scrollAnimation->state() != QAbstractAnimation::Running) {
            m_following = value >= m_scroll->verticalScrollBar()->maximum();
            m_readerMoved = true;
        }
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // Before the first scroll to the end the transcript rests where it opened.
        if (!m_following || m_keepingEnd || (m_scrollsToEnd == 0 && !m_readerMoved))
            return;
        if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
            m_scrollAnimation->setEndValue(maximum);
            return;
        }
        const QScopedValueRollback keeping(m_keepingEnd, true);
        m_scroll->verticalScrollBar()->setValue(maximum);
    });
    // A transcript shortened while its end was in sight (or on its way there) keeps the end in
    // sight; any other position stays where it is.
    scroll->onShrunk = [this](bool endWasInSight, int oldMaximum) {
        QScrollBar* bar = m_scroll->verticalScrollBar();
        if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
            if (m_scrollAnimation->endValue().toInt() >= oldMaximum)
                m_scrollAnimation->setEndValue(bar->maximum());
        } else if (endWasInSight) {
            const QScopedValueRollback keeping(m_keepingEnd, true);
            bar->setValue(bar->maximum());
        }
    };

    connect(m_chat, &ChatService::lastErrorChanged, this, [this] {
        rebuildBanners();
        // A new error is in sight, above any cards the person had scrolled to.
        if (m_errorBanner)
            m_bannerScroll->verticalScrollBar()->setValue(0);
    });
    connect(m_chat, &ChatService::captureIndicatorChanged, this, &ChatView::rebuildBanners);
    connect(m_coordinator, &VovCoordinator::pendingProposalsChanged, this, &ChatView::syncProposalCards);
    connect(m_chat, &ChatService::messagesChanged, this, [this] {
        syncMessages();
        const QList<ChatMessage>& messages = m_chat->messages();
        if (messages.size() != m_messageCount) {
            m_messageCount = messages.size();
            // What the user just sent brings them to the end; anything else only while they are
            // there.
            if (!messages.isEmpty() && messages.last().role == ChatMessage::Role::user)
                m_following = true;
            if (m_following)
                scrollToEnd(!ThemeEnvironment::reduceMotion(this));
        }
    });
    connect(m_chat, &ChatService::isStreamingChanged, this, &ChatView::syncStreaming);
    connect(m_coordinator, &VovCoordinator::completedMeetingChanged, this, &ChatView::syncMeetingCard);
    m_previewFrame = new QTimer(this);
    m_previewFrame->setSingleShot(true);
    connect(m_previewFrame, &QTimer::timeout, this, &ChatView::showPreview);
    connect(m_chat, &ChatService::streamingPreviewChanged, this, &ChatView::previewChanged);

    if (predecessor) {
        for (MessageBubble* bubble : std::as_const(predecessor->m_bubbleOrder)) {
            predecessor->m_transcriptLayout->removeWidget(bubble);
            bubble->setParent(content);
            followGrowth(bubble);
            m_bubbles.insert(bubble->message().id, bubble);
        }
        predecessor->m_bubbles.clear();
        predecessor->m_bubbleOrder.clear();
        m_scroll->verticalScrollBar()->setRange(0, predecessor->m_scroll->verticalScrollBar()->maximum());
    }
    rebuildBanners();
    syncProposalCards();
    syncMessages();
    m_messageCount = m_chat->messages().size();
    syncStreaming();
    syncMeetingCard();
}

QList<MessageBubble*> ChatView::bubbles() const {
    return m_bubbleOrder;
}

QList<ProposalCard*> ChatView::proposalCards() const {
    return m_cards;
}

void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    QTimer::singleShot(kFirstScrollDelayMs, this, [this] {
        m_firstScrollPending = false;
        // A reader who moved the transcript in the meantime keeps their place.
        if (!m_readerMoved)
            scrollToEnd(false);
    });
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitBanners();
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
    // A banner or card that changed its size has had its layout redone by now.
    if (watched == m_banners && event->type() == QEvent::LayoutRequest)
        fitBanners();
    return QWidget::eventFilter(watched, event);
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
}

} // namespace wobblefen
