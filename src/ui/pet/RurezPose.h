#pragma once

namespace wobblefen {

// The animated deformation of the figure: rotation in radians, scale factors and offsets in
// points (y grows upward).
struct RurezPose {
    double tilt = 0;
    double sx = 1;
    double sy = 1;
    double xOff = 0;
    double yOff = 0;

    bool operator==(const RurezPose&) const = default;
};

} // namespace wobblefen
