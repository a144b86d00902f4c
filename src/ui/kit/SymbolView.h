#pragma once

#include "ui/kit/DynamicColor.h"

#include <QWidget>

namespace wobblefen {

// One symbol image, tinted with a token colour resolved for the window it is drawn in, centred in
// a square of `size` pixels.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbolName, const DynamicColor& color, int size, QWidget* parent = nullptr);

    const QString& symbolName() const { return m_symbolName; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    DynamicColor m_color;
    int m_size;
};

} // namespace wobblefen
