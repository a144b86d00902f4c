#include "ui/chat/ChatTranscriptScroll.h"

#include "ui/chat/ChatTranscript.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFocusEvent>
#include <QLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

ChatTranscriptScroll::ChatTranscriptScroll(QWidget* parent) : QScrollArea(parent) {
    setObjectName(u"chatTranscript"_s);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ring = new TranscriptFocusRing(viewport());
    m_animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_animation->setDuration(kScrollAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    QScrollBar* bar = verticalScrollBar();
    // The wheel, the keys, the scroll bar's handle, arrows and track all move it by an action.
    connect(bar, &QScrollBar::actionTriggered, this, [this] {
        m_animation->stop();
        const QScrollBar* bar = verticalScrollBar();
        m_following = bar->sliderPosition() >= bar->maximum();
        m_readerMoved = true;
    });
    // Anything else that moves it and is not the transcript keeping its end: the scroll bar's menu,
    // a widget scrolled into sight.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_keepingEnd && m_animation->state() != QAbstractAnimation::Running) {
            m_following = value >= verticalScrollBar()->maximum();
            m_readerMoved = true;
        }
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // Before the first scroll to the end the transcript rests where it opened.
        if (!m_following || m_keepingEnd || (m_scrollsToEnd == 0 && !m_readerMoved))
            return;
        if (m_animation->state() == QAbstractAnimation::Running) {
            m_animation->setEndValue(maximum);
            return;
        }
        const QScopedValueRollback keeping(m_keepingEnd, true);
        verticalScrollBar()->setValue(maximum);
    });
}

void ChatTranscriptScroll::setTranscript(ChatTranscript* transcript) {
    m_transcript = transcript;
    setWidget(transcript);
}

void ChatTranscriptScroll::followEnd() {
    if (m_following)
        scrollToEnd(!ThemeEnvironment::reduceMotion(this));
}

void ChatTranscriptScroll::scrollToEnd(bool animated) {
    if (!m_transcript)
        return;
    ++m_scrollsToEnd;
    const QScopedValueRollback keeping(m_keepingEnd, true);
    // Lay out the new content now, so the end is where it will be drawn.
    m_transcript->layOutNow();
    QLayout* layout = m_transcript->layout();
    const int width = viewport()->width();
    const int needed =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    m_transcript->resize(width, std::max(viewport()->height(), needed));
    QScrollBar* bar = verticalScrollBar();
    m_following = true;
    bar->setRange(0, std::max(0, m_transcript->height() - viewport()->height()));
    const int end = bar->maximum();
    m_animation->stop();
    if (!animated) {
        bar->setValue(end);
        return;
    }
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(end);
    m_animation->start();
}

void ChatTranscriptScroll::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (std::exchange(m_shownOnce, true))
        return;
    QTimer::singleShot(kFirstScrollDelayMs, this, [this] {
        m_firstScrollPending = false;
        // A reader who moved the transcript in the meantime keeps their place.
        if (!m_readerMoved)
            scrollToEnd(false);
    });
}

void ChatTranscriptScroll::resizeEvent(QResizeEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    const int oldMaximum = bar->maximum();
    const bool endInSight = bar->value() >= oldMaximum;
    QScrollArea::resizeEvent(event);
    m_ring->setGeometry(viewport()->rect());
    if (event->size().height() < event->oldSize().height())
        shrunk(endInSight, oldMaximum);
}

// Shortened while its end was in sight (or on its way there), the transcript keeps the end in sight;
// any other position stays where it is.
void ChatTranscriptScroll::shrunk(bool endWasInSight, int oldMaximum) {
    QScrollBar* bar = verticalScrollBar();
    if (m_animation->state() == QAbstractAnimation::Running) {
        if (m_animation->endValue().toInt() >= oldMaximum)
            m_animation->setEndValue(bar->maximum());
    } else if (endWasInSight) {
        const QScopedValueRollback keeping(m_keepingEnd, true);
        bar->setValue(bar->maximum());
    }
}

// The ring shows only for focus that came from the keyboard, as the kit's buttons do.
void ChatTranscriptScroll::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        m_ring->setGeometry(viewport()->rect());
        m_ring->raise();
        m_ring->show();
    }
}

void ChatTranscriptScroll::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    m_ring->hide();
}

} // namespace wobblefen
