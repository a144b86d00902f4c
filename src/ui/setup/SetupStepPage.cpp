#include "ui/setup/SetupStepPage.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolView.h"
#include "ui/setup/SetupCoordinator.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

SetupStepPage::SetupStepPage(SetupCoordinator& coordinator, int spacing, QWidget* parent)
    : QWidget(parent), m_coordinator(&coordinator) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(spacing);
    m_column->setAlignment(Qt::AlignTop);
}

QFont SetupStepPage::titleFont() {
    return DormFonts::system(22, QFont::Bold);
}

QFont SetupStepPage::title2Font() {
    return DormFonts::system(18, QFont::Bold);
}

QFont SetupStepPage::bodyFont() {
    return DormFonts::system(13);
}

QFont SetupStepPage::calloutFont() {
    return DormFonts::system(12);
}

QFont SetupStepPage::captionFont() {
    return DormFonts::system(11);
}

QFont SetupStepPage::headlineFont() {
    return DormFonts::system(13, QFont::DemiBold);
}

KitLabel* SetupStepPage::text(const QString& text, const DynamicColor& colour, const QFont& font,
                              QWidget* parent) {
    auto* label = new KitLabel(text, colour, font, parent);
    label->setWordWrap(true);
    return label;
}

QWidget* SetupStepPage::symbolLabel(const QString& symbol, const QString& text, const DynamicColor& colour,
                                    const QFont& font, QWidget* parent, int symbolSize) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const bool oneLine = symbolSize > kSymbolSize;
    layout->addWidget(new SymbolView(symbol, colour, symbolSize, row), 0,
                      oneLine ? Qt::AlignVCenter : Qt::AlignTop);
    layout->addWidget(SetupStepPage::text(text, colour, font, row), 1);
    return row;
}

QPushButton* SetupStepPage::plainButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(DormFonts::system(12));
    return button;
}

SetupStatusLabel::SetupStatusLabel(const QString& text, const QFont& font, QWidget* parent)
    : QWidget(parent), m_text(text) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_check = new SymbolView(QStringLiteral("checkmark.circle.fill"), RevizUvera::success(),
                             SetupStepPage::kSymbolSize, this);
    m_circle =
        new SymbolView(QStringLiteral("circle"), RevizUvera::inkSoft(), SetupStepPage::kSymbolSize, this);
    m_label = new KitLabel(text, RevizUvera::inkSoft(), font, this);
    // Wraps rather than pushing the buttons beside it out of a narrow card.
    m_label->setWordWrap(true);
    layout->addWidget(m_check);
    layout->addWidget(m_circle);
    layout->addWidget(m_label, 1);
    setState(false, text);
}

void SetupStatusLabel::setState(bool granted, const QString& text) {
    m_granted = granted;
    m_text = text;
    m_check->setVisible(granted);
    m_circle->setVisible(!granted);
    m_label->setText(text);
    m_label->setColor(granted ? RevizUvera::success() : DynamicColor(RevizUvera::inkSoft()));
}

} // namespace wobblefen
