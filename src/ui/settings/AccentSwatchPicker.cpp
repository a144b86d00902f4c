#include "ui/settings/AccentSwatchPicker.h"

#include "ui/settings/SwatchButton.h"

#include <QHBoxLayout>

namespace wobblefen {

AccentSwatchPicker::AccentSwatchPicker(const QString& selection, QWidget* parent)
    : QWidget(parent), m_selection(selection) {
    setObjectName(QStringLiteral("accentSwatchPicker"));
    setAccessibleName(QStringLiteral("Accent color"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    for (AccentChoice choice : AccentChoice::allCases()) {
        auto* swatch = new SwatchButton({choice.color()}, kDotDiameter, choice.displayName(), this);
        const QString rawValue = choice.rawValue();
        swatch->setObjectName(QStringLiteral("accentSwatch_") + rawValue);
        swatch->setSelected(rawValue == m_selection);
        connect(swatch, &QAbstractButton::clicked, this, [this, rawValue] {
            setSelection(rawValue);
            Q_EMIT selectionChanged(rawValue);
        });
        row->addWidget(swatch, 0, Qt::AlignVCenter);
        m_swatches.append(swatch);
    }
    row->addStretch();
}

void AccentSwatchPicker::setSelection(const QString& rawValue) {
    m_selection = rawValue;
    const QList<AccentChoice> choices = AccentChoice::allCases();
    for (int i = 0; i < choices.size(); ++i)
        m_swatches[i]->setSelected(choices[i].rawValue() == rawValue);
}

} // namespace wobblefen
