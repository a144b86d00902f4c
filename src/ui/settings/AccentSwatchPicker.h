#pragma once

#include "ui/kit/AccentChoice.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace wobblefen {

class SwatchButton;

// One swatch per accent colour, in the accents' order: a dot of the colour (its side for the
// window's appearance) above its name. A click selects the accent and reports its raw value.
class AccentSwatchPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotDiameter = 22;
    static constexpr int kSpacing = 10;

    explicit AccentSwatchPicker(const QString& selection, QWidget* parent = nullptr);

    const QString& selection() const { return m_selection; }
    // Shows another selection without reporting it.
    void setSelection(const QString& rawValue);
    const QList<SwatchButton*>& swatches() const { return m_swatches; }

Q_SIGNALS:
    void selectionChanged(const QString& rawValue);

private:
    QString m_selection;
    QList<SwatchButton*> m_swatches;
};

} // namespace wobblefen
