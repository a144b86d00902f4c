#include "ui/chat/ChatBannerStack.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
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
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The stack follows the view's background.
class StackContent final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
    }
};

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

// Takes a widget out of the stack now and deletes it later: it may be inside its own click.
void retireBanner(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

ChatBannerStack::ChatBannerStack(VovCoordinator& coordinator, QWidget* parent)
    : QScrollArea(parent), m_coordinator(&coordinator), m_chat(&coordinator.chat()) {
    // The banners and cards keep their own heights and scroll within a bounded part of the view, so
    // that however many proposals wait, each keeps its text and buttons and the transcript stays.
    setObjectName(u"chatBannerScroll"_s);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own for the keyboard: its buttons are, and each scrolls itself into sight.
    setFocusPolicy(Qt::NoFocus);
    m_stack = new StackContent;
    m_stack->setObjectName(u"chatBannerStack"_s);
    m_layout = new QVBoxLayout(m_stack);
    m_layout->setContentsMargins(12, 0, 12, 0);
    m_layout->setSpacing(8);
    m_layout->addStretch();
    setWidget(m_stack);
    // Never wider than the view: a card that asked for more would take every card's buttons past
    // the edge with it, where nothing scrolls sideways to them.
    m_stack->setMinimumWidth(1);
    m_stack->installEventFilter(this);
    // A button reached by the keyboard is scrolled into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });

    connect(m_chat, &ChatService::lastErrorChanged, this, [this] {
        rebuildBanners();
        // A new error is in sight, above any cards the person had scrolled to.
        if (m_errorBanner)
            verticalScrollBar()->setValue(0);
    });
    connect(m_chat, &ChatService::captureIndicatorChanged, this, &ChatBannerStack::rebuildBanners);
    connect(m_coordinator, &VovCoordinator::pendingProposalsChanged, this,
            &ChatBannerStack::syncProposalCards);
    rebuildBanners();
    syncProposalCards();
}

QList<QWidget*> ChatBannerStack::focusOrder() const {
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

bool ChatBannerStack::eventFilter(QObject* watched, QEvent* event) {
    // A banner or card that changed its size has had its layout redone by now.
    if (watched == m_stack && event->type() == QEvent::LayoutRequest)
        fit();
    return QScrollArea::eventFilter(watched, event);
}

void ChatBannerStack::focusChanged(QWidget* now) {
    if (now && now != m_stack && m_stack->isAncestorOf(now))
        ensureWidgetVisible(now, 0, 8);
}

void ChatBannerStack::rebuildBanners() {
    if (!m_chat)
        return;
    // Deferred: this may run inside a click on the banner's own button.
    for (QWidget* old : {m_errorBanner, m_captureIndicator}) {
        if (old)
            retireBanner(old);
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
            new RurezBanner(RurezBanner::Role::Error, *error, actions, m_stack, RurezBanner::kAllLines);
        banner->setObjectName(u"chatErrorBanner"_s);
        m_errorBanner = banner;
        m_layout->insertWidget(0, banner);
    }
    if (const std::optional<QString>& indicator = m_chat->captureIndicator()) {
        m_captureIndicator = new CaptureIndicator(*indicator, m_stack);
        m_layout->insertWidget(m_errorBanner ? 1 : 0, m_captureIndicator);
    }
    fit();
    Q_EMIT focusOrderChanged();
}

void ChatBannerStack::fit() {
    const bool any = m_errorBanner || m_captureIndicator || !m_cards.isEmpty();
    setVisible(any);
    if (!any)
        return;
    // The view's column has no side margins: the stack is as wide as the view.
    const QWidget* view = parentWidget() ? parentWidget() : this;
    const int natural = m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(view->width())
                                                      : m_layout->totalSizeHint().height();
    int bound = int(view->height() * kBannerShare);
    if (m_errorBanner) {
        // As wide as it is with the scroll bar beside it, the narrowest it gets.
        const int errorWidth = view->width() - 24 - verticalScrollBar()->sizeHint().width();
        bound = std::max(
            bound, std::min(m_errorBanner->heightForWidth(errorWidth), int(view->height() * kErrorShare)));
    }
    const int shown = std::min(natural, std::max(0, bound));
    if (minimumHeight() != shown || maximumHeight() != shown)
        setFixedHeight(shown);
}

void ChatBannerStack::syncProposalCards() {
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
            card = new ProposalCard(*m_coordinator, proposal, m_stack);
        cards << card;
    }
    for (ProposalCard* gone : std::as_const(kept))
        retired << gone;
    m_cards = cards;
    const int first = (m_errorBanner ? 1 : 0) + (m_captureIndicator ? 1 : 0);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_layout->removeWidget(m_cards[i]);
        m_layout->insertWidget(first + i, m_cards[i]);
        m_cards[i]->show();
    }
    fit();
    Q_EMIT focusOrderChanged();
    // A decided card hands the keyboard focus on to the card that takes its place, else to the one
    // above it; with none left it goes back to the field. Handed on before the card hides, which
    // would give it to whatever follows in the window.
    if (focused && retired.contains(focused)) {
        ProposalCard* next = m_cards.isEmpty() ? nullptr : m_cards[std::min(focusedAt, m_cards.size() - 1)];
        if (next && !next->buttons().isEmpty())
            next->buttons().first()->setFocus(Qt::TabFocusReason);
        else
            Q_EMIT focusLeft();
    }
    for (ProposalCard* gone : std::as_const(retired))
        retireBanner(gone);
}

} // namespace wobblefen
