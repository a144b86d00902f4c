#pragma once

#include "ui/kit/AccentChoice.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE

namespace wobblefen::test {

// A window root in the given appearance, laid out at `size`, as the screens' roots are.
inline std::unique_ptr<QWidget> makeRoot(Appearance appearance, QSize size = {320, 200}) {
    auto root = std::make_unique<QWidget>();
    root->resize(size);
    ThemeEnvironment::setAppearance(root.get(), appearance);
    return root;
}

// The colour `over` drawn at `opacity` on an opaque `under`.
inline QColor blend(const QColor& under, const QColor& over, qreal opacity) {
    const qreal a = over.alphaF() * opacity;
    return QColor::fromRgbF(float(under.redF() * (1 - a) + over.redF() * a),
                            float(under.greenF() * (1 - a) + over.greenF() * a),
                            float(under.blueF() * (1 - a) + over.blueF() * a));
}

// Channels within `tolerance` of each other (8-bit steps), alpha included.
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2) {
    const int d =
        std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                  std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                         << expected.name(QColor::HexArgb).toStdString();
}

inline QColor pixel(const QImage& image, QPoint at) {
    return image.pixelColor(at);
}

inline QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// The widget as drawn, at device pixel ratio 1.
inline QImage render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace wobblefen::test
