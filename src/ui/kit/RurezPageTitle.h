#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace wobblefen {

class KitLabel;

// A page heading with an optional explanatory line under it, as wide as it is offered.
class RurezPageTitle : public QWidget {
    Q_OBJECT
public:
    RurezPageTitle(const QString& title, std::optional<QString> subtitle, QWidget* parent = nullptr);

    KitLabel* titleLabel() const { return m_title; }
    // Null when the title has no subtitle.
    KitLabel* subtitleLabel() const { return m_subtitle; }

private:
    KitLabel* m_title = nullptr;
    KitLabel* m_subtitle = nullptr;
};

} // namespace wobblefen
