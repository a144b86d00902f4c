#pragma once

#include <QtGlobal>

#include <optional>

class QImage;

namespace wobblefen {

// 64-bit difference hash of a frame shrunk to 9 × 8 grey pixels, and the distance between two.
namespace FrameHash {

inline constexpr int kWidth = 9;
inline constexpr int kHeight = 8;

// Grey bytes row after row (at least width × height of them, width ≥ 1). Each pixel darker than its
// left neighbour sets a bit; the first comparison of the first row ends in the highest bit.
quint64 dHash(const uchar* luma, int width, int height);
// The image drawn into 9 × 8 grey with a fast filter, then hashed; nothing for a null image.
std::optional<quint64> dHash(const QImage& image);
// Number of differing bits.
int hamming(quint64 a, quint64 b);

} // namespace FrameHash

} // namespace wobblefen
