#pragma once

namespace wobblefen {

// Turns what the mascot is doing into the time until its next frame.
namespace RurezFramePacing {

struct Input {
    bool isOccluded = false;
    bool isDragging = false;
    bool isMoving = false;
    bool isPetting = false;
    bool hasMeme = false;
    bool hasHearts = false;
    bool isTransitioning = false;
    bool isActiveState = false;
    double sleepAmount = 0;

    bool operator==(const Input&) const = default;
};

inline constexpr double full = 1.0 / 60.0;
inline constexpr double idle = 1.0 / 15.0;
inline constexpr double asleep = idle;
inline constexpr double occluded = 1.0;

// Seconds: 1 s while nobody can see the view, 1/60 s while anything moves, else 1/15 s (also
// when asleep: a dozing mascot breathes as slowly as an idle one).
double interval(const Input& input);

} // namespace RurezFramePacing

} // namespace wobblefen
