#pragma once

#include "ui/kit/DynamicColor.h"

#include <QWidget>

#include <limits>

class QToolButton;

namespace wobblefen {

class ClampedText;

// A notice strip as wide as it is offered: the role's symbol, the message (at most three lines unless
// told otherwise), and optional actions at the trailing end, on a tint of the role's colour with
// 8-pixel corners.
class RurezBanner : public QWidget {
    Q_OBJECT
public:
    enum class Role { Info, Warning, Error };
    static DynamicColor color(Role role);
    static QString symbolName(Role role);
    static qreal tintOpacity(Role role);

    static constexpr int kMaxLines = 3;
    // For a message that must be read whole wherever it is shown, such as advice on what failed.
    static constexpr int kAllLines = std::numeric_limits<int>::max();

    // A borderless text button for a banner's actions, its text in the window's accent colour.
    static QToolButton* actionButton(const QString& text, const QString& name, QWidget* parent = nullptr);

    // `actions` may be null; the banner takes ownership of it.
    RurezBanner(Role role, const QString& message, QWidget* actions = nullptr, QWidget* parent = nullptr,
                int maxLines = kMaxLines);

    Role role() const { return m_role; }
    const QString& message() const { return m_message; }
    QWidget* actions() const { return m_actions; }
    ClampedText* messageText() const { return m_text; }
    // Where the symbol is drawn.
    QRect symbolRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_role;
    QString m_message;
    QWidget* m_actions = nullptr;
    ClampedText* m_text = nullptr;
    QWidget* m_symbolSlot = nullptr;
};

} // namespace wobblefen
