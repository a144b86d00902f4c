#pragma once

#include "ui/kit/Appearance.h"

#include <QWidget>

namespace wobblefen {

class KitLabel;

// A small sample of the chat (the title and two bubbles) drawn in the given appearance, whatever
// the window's, so the user sees how a theme looks before choosing it.
class ThemePreviewCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 12;
    // The user's bubble never comes closer than this to the card's leading edge.
    static constexpr int kUserBubbleInset = 40;

    explicit ThemePreviewCard(Appearance previewScheme, QWidget* parent = nullptr);

    Appearance previewScheme() const { return m_scheme; }
    void setPreviewScheme(Appearance scheme);

    KitLabel* titleLabel() const { return m_title; }
    QWidget* companionBubble() const { return m_companion; }
    QWidget* userBubble() const { return m_user; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Appearance m_scheme;
    KitLabel* m_title = nullptr;
    QWidget* m_companion = nullptr;
    QWidget* m_user = nullptr;
};

} // namespace wobblefen
