#pragma once

#include <QByteArray>

#include <optional>

class QImage;

namespace wobblefen {

// The image as JPEG, scaled down (never up) so its longer side is at most `maxDimension` pixels,
// each side truncated to whole pixels, smoothly scaled onto opaque RGB (transparent parts black),
// at `quality` (0–1). Nothing when the image is empty or cannot be drawn or encoded. Safe on any
// thread.
std::optional<QByteArray> jpegData(const QImage& image, double maxDimension, double quality);

} // namespace wobblefen
