#include "ui/settings/ColorSchemeSwatchPicker.h"

#include "records/Mascot.h"
#include "ui/settings/SwatchButton.h"

#include <QHBoxLayout>

namespace wobblefen {

ColorSchemeSwatchPicker::ColorSchemeSwatchPicker(const QString& mascotID, const QString& selection,
                                                 QWidget* parent)
    : QWidget(parent), m_mascotID(mascotID),
      m_schemes(MascotColorScheme::schemes(userFacingMascot(mascotID))), m_selection(selection) {
    setObjectName(QStringLiteral("colorSchemeSwatchPicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    for (const MascotColorScheme& scheme : m_schemes) {
        QList<DynamicColor> colours;
        for (const QColor& colour : dots(scheme))
            colours.append(DynamicColor(colour));
        auto* swatch = new SwatchButton(colours, kDotDiameter, scheme.displayName, this);
        swatch->setObjectName(QStringLiteral("schemeSwatch_") + scheme.id);
        swatch->setSelected(scheme.id == m_selection);
        const QString id = scheme.id;
        connect(swatch, &QAbstractButton::clicked, this, [this, id] {
            setSelection(id);
            Q_EMIT selectionChanged(id);
        });
        row->addWidget(swatch, 0, Qt::AlignVCenter);
        m_swatches.append(swatch);
    }
    row->addStretch();
}

QList<QColor> ColorSchemeSwatchPicker::dots(const MascotColorScheme& scheme) {
    // The palette is ordered by character already (upper-case letters before lower-case ones).
    QList<QColor> result;
    for (const auto& [character, rgb] : scheme.palette) {
        if (result.size() == 4)
            break;
        result.append(QColor(rgb.r, rgb.g, rgb.b));
    }
    return result;
}

void ColorSchemeSwatchPicker::setSelection(const QString& id) {
    m_selection = id;
    for (int i = 0; i < m_schemes.size(); ++i)
        m_swatches[i]->setSelected(m_schemes[i].id == id);
}

} // namespace wobblefen
