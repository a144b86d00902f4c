#include "ui/chat/ChatView.h"

#include "ui/meetings/MeetingNotesCard.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/PerforatedBorder.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <functional>
#include <utility>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The screen-capture indicator: always light paper with a perforated edge.
class CaptureIndicator final : public QWidget {
public:
    CaptureIndicator(const QString& text, QWidget* parent) : QWidget(parent) {
        setObjectName(u"captureIndicator"_s);
        ThemeEnvironment::setAppearance(this, Appearance::Light);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        row->addWidget(new SymbolView(u"camera.viewfinder"_s, RevizUvera::inkSoft(), 14, this));
        // Whole and wrapped, within a word too: a long window name cannot widen the banners.
        auto* label =
            new ClampedText(text, DormFonts::system(11), RevizUvera::inkSoft(), ClampedText::kAllLines, this);
        label->setObjectName(u"captureIndicatorText"_s);
        row->addWidget(label, 1);
        perforatedBorder(this, RevizUvera::cardRadius);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(rect(), RevizUvera::cardRadius, RevizUvera::cardRadius);
        painter.fillPath(shape, RevizUvera::paperWhite());
    }
};

// Takes a widget out of the view now and deletes it later: it may be inside its own click.
void retire(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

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

QList<QWidget*> ChatView::bannerFocusOrder() const {
    QList<QWidget*> order;
    if (m_errorBanner) {
        for (const char* name : {"chatRetryButton", "chatDismissErrorButton"}) {
            if (auto* button = m_errorBanner->findChild<QToolButton*>(QLatin1String(name)))
                order << button;
        }
    }
    for (ProposalCard* card : m_cards) {
        for (QWidget* button : card->buttons())
            order << button;
    }
    return order;
}

void ChatView::focusChanged(QWidget* now) {
    if (now && now != m_banners && m_banners->isAncestorOf(now))
        m_bannerScroll->ensureWidgetVisible(now, 0, 8);
}

void ChatView::rebuildBanners() {
    if (!m_chat)
        return;
    // Deferred: this may run inside a click on the banner's own button.
    for (QWidget* old : {m_errorBanner, m_captureIndicator}) {
        if (old)
            retire(old);
    }
    m_errorBanner = nullptr;
    m_captureIndicator = nullptr;

    if (const std::optional<QString>& error = m_chat->lastError()) {
        auto* actions = new QWidget;
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        // A failed save is not mended by asking the model again: it is only dismissed.
        if (m_chat->lastErrorIsTurns()) {
            QToolButton* retry = RurezBanner::actionButton(u"Retry"_s, u"chatRetryButton"_s, actions);
            row->addWidget(retry, 0, Qt::AlignVCenter);
            connect(retry, &QToolButton::clicked, this, [this] {
                if (m_chat)
                    m_chat->retryLast();
            });
        }
        QToolButton* dismiss = RurezBanner::actionButton(u"Dismiss"_s, u"chatDismissErrorButton"_s, actions);
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
        connect(dismiss, &QToolButton::clicked, this, [this] {
            if (m_chat)
                m_chat->clearLastError();
        });
        // What failed and what to do about it is read whole, at any width.
        auto* banner =
            new RurezBanner(RurezBanner::Role::Error, *error, actions, m_banners, RurezBanner::kAllLines);
        banner->setObjectName(u"chatErrorBanner"_s);
        m_errorBanner = banner;
        m_bannerLayout->insertWidget(0, banner);
    }
    if (const std::optional<QString>& indicator = m_chat->captureIndicator()) {
        m_captureIndicator = new CaptureIndicator(*indicator, m_banners);
        m_bannerLayout->insertWidget(m_errorBanner ? 1 : 0, m_captureIndicator);
    }
    fitBanners();
    Q_EMIT bannerFocusOrderChanged();
}

void ChatView::fitBanners() {
    const bool any = m_errorBanner || m_captureIndicator || !m_cards.isEmpty();
    m_bannerScroll->setVisible(any);
    if (!any)
        return;
    // The column has no side margins: the stack is as wide as the view.
    const int natural = m_bannerLayout->hasHeightForWidth() ? m_bannerLayout->totalHeightForWidth(width())
                                                            : m_bannerLayout->totalSizeHint().height();
    int bound = int(height() * kBannerShare);
    if (m_errorBanner) {
        // As wide as it is with the scroll bar beside it, the narrowest it gets.
        const int errorWidth = width() - 24 - m_bannerScroll->verticalScrollBar()->sizeHint().width();
        bound =
            std::max(bound, std::min(m_errorBanner->heightForWidth(errorWidth), int(height() * kErrorShare)));
    }
    const int shown = std::min(natural, std::max(0, bound));
    if (m_bannerScroll->minimumHeight() != shown || m_bannerScroll->maximumHeight() != shown)
        m_bannerScroll->setFixedHeight(shown);
}

void ChatView::syncProposalCards() {
    if (!m_coordinator)
        return;
    // A card stays while its proposal is pending as it was; a changed one is drawn afresh.
    QHash<QUuid, ProposalCard*> kept;
    for (ProposalCard* card : std::as_const(m_cards))
        kept.insert(card->proposal().id, card);
    // The card that holds the keyboard focus, and where it stood.
    QWidget* focus = QApplication::focusWidget();
    const auto holder = std::find_if(m_cards.cbegin(), m_cards.cend(), [focus](ProposalCard* card) {
        return focus && (card == focus || card->isAncestorOf(focus));
    });
    ProposalCard* focused = holder == m_cards.cend() ? nullptr : *holder;
    const qsizetype focusedAt = holder - m_cards.cbegin();
    QList<ProposalCard*> cards;
    QList<ProposalCard*> retired;
    for (const RuleProposal& proposal : m_coordinator->pendingProposals()) {
        ProposalCard* card = kept.take(proposal.id);
        if (card && card->proposal() != proposal) {
            retired << card;
            card = nullptr;
        }
        if (!card)
            card = new ProposalCard(*m_coordinator, proposal, m_banners);
        cards << card;
    }
    for (ProposalCard* gone : std::as_const(kept))
        retired << gone;
    m_cards = cards;
    const int first = (m_errorBanner ? 1 : 0) + (m_captureIndicator ? 1 : 0);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_bannerLayout->removeWidget(m_cards[i]);
        m_bannerLayout->insertWidget(first + i, m_cards[i]);
        m_cards[i]->show();
    }
    fitBanners();
    Q_EMIT bannerFocusOrderChanged();
    // A decided card hands the keyboard focus on to the card that takes its place, else to the one
    // above it; with none left it goes back to the field. Handed on before the card hides, which
    // would give it to whatever follows in the window.
    if (focused && retired.contains(focused)) {
        ProposalCard* next = m_cards.isEmpty() ? nullptr : m_cards[std::min(focusedAt, m_cards.size() - 1)];
        if (next && !next->buttons().isEmpty())
            next->buttons().first()->setFocus(Qt::TabFocusReason);
        else
            Q_EMIT bannerFocusLeft();
    }
    for (ProposalCard* gone : std::as_const(retired))
        retire(gone);
}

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
