#pragma once

#include "ui/kit/FocusRingButton.h"

#include <QString>

#include <functional>
#include <optional>

namespace wobblefen {

class KitLabel;

// A radio-style choice on a sheet of light paper: a round mark, the option's name, a line about
// it and, when it has one, a handwritten sample of its voice. The whole card is one button that
// runs `action`; the card keeps no choice of its own, the page sets `isSelected`.
class SelectableCard : public FocusRingButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 10;
    static constexpr int kSpacing = 10;
    static constexpr int kMarkSize = 15;

    SelectableCard(bool isSelected, const QString& headline, const QString& tagline,
                   const std::optional<QString>& sampleLine, std::function<void()> action,
                   QWidget* parent = nullptr);

    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    const QString& headline() const { return m_headline; }
    // The drawn sample line, with its quotation marks; null without a sample line.
    KitLabel* sampleLabel() const { return m_sample; }
    // The symbol name of the mark as drawn: "largecircle.fill.circle" or "circle".
    QString markSymbol() const;
    // Where the mark is drawn.
    QRect markRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The page decides the selection: a click runs the action and leaves the mark as it is.
    void nextCheckState() override {}

private:
    QString m_headline;
    std::function<void()> m_action;
    QWidget* m_mark = nullptr;
    KitLabel* m_sample = nullptr;
};

} // namespace wobblefen
