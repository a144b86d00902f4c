#pragma once

#include <QPointer>
#include <QScrollArea>

class QVBoxLayout;

namespace wobblefen {

class ChatService;
class ProposalCard;
class VovCoordinator;

// The banners and cards above the chat's transcript: the chat error with "Retry" and "Dismiss", the
// screen-capture indicator and a card per pending proposal, stacked in a scroll area of their own
// that keeps to a bounded share of the chat view's height (its parent's). Redrawn from the chat
// service's and the coordinator's signals; hidden while it holds nothing.
class ChatBannerStack final : public QScrollArea {
    Q_OBJECT
public:
    // The banners and cards take at most this share of the view's height; past it they scroll
    // within it, and the transcript keeps the rest.
    static constexpr double kBannerShare = 0.5;
    // An error is shown whole even where it takes more than that, up to this share.
    static constexpr double kErrorShare = 0.75;

    ChatBannerStack(VovCoordinator& coordinator, QWidget* parent);

    // The widget the banners and cards are stacked in.
    QWidget* stack() const { return m_stack; }
    QList<ProposalCard*> proposalCards() const { return m_cards; }
    // The buttons of the banners and cards, top to bottom, in the order the keyboard takes them.
    QList<QWidget*> focusOrder() const;
    // Takes the height its contents and the view's height give it.
    void fit();

Q_SIGNALS:
    // The buttons changed: their order for the keyboard is to be set again.
    void focusOrderChanged();
    // The card that had keyboard focus went, and no other card is left to take it.
    void focusLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildBanners();
    void syncProposalCards();
    void focusChanged(QWidget* now);

    QPointer<VovCoordinator> m_coordinator;
    QPointer<ChatService> m_chat;
    QWidget* m_stack = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_errorBanner = nullptr;
    QWidget* m_captureIndicator = nullptr;
    QList<ProposalCard*> m_cards;
};

} // namespace wobblefen
