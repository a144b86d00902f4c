#pragma once

#include <QImage>
#include <QSet>

namespace wobblefen::test {

// How many colours a grid of pixels `step` apart holds: a render that came out empty or one flat
// colour has only a few.
inline int colourCount(const QImage& image, int step = 3) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace wobblefen::test
