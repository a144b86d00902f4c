// The chat view's banners and cards: the error with "Retry" and "Dismiss", the screen-capture
// indicator, a card per pending proposal, their share of the view's height, and the keyboard's way
// through their buttons.
#include "ui/chat/ChatView.h"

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
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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
void retireBanner(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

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
        retireBanner(gone);
}

} // namespace wobblefen
