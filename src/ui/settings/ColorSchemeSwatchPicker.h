#pragma once

#include "records/MascotColorScheme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace wobblefen {

class SwatchButton;

// One swatch per colour scheme of the mascot kind: up to four dots of the scheme's palette above
// its name. A click selects the scheme and reports its id; the page stores it.
class ColorSchemeSwatchPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotDiameter = 12;
    static constexpr int kSpacing = 10;

    ColorSchemeSwatchPicker(const QString& mascotID, const QString& selection, QWidget* parent = nullptr);

    // The palette's first four colours by palette character.
    static QList<QColor> dots(const MascotColorScheme& scheme);

    const QString& mascotID() const { return m_mascotID; }
    const QList<MascotColorScheme>& schemes() const { return m_schemes; }
    const QString& selection() const { return m_selection; }
    // Shows another selection without reporting it.
    void setSelection(const QString& id);
    const QList<SwatchButton*>& swatches() const { return m_swatches; }

Q_SIGNALS:
    // The user clicked the swatch of this scheme id.
    void selectionChanged(const QString& id);

private:
    QString m_mascotID;
    QList<MascotColorScheme> m_schemes;
    QString m_selection;
    QList<SwatchButton*> m_swatches;
};

} // namespace wobblefen
