#include "ui/pet/RurezFramePacing.h"

namespace wobblefen::RurezFramePacing {

double interval(const Input& input) {
    if (input.isOccluded)
        return occluded;
    if (input.isDragging || input.isMoving || input.isPetting || input.hasMeme || input.hasHearts ||
        input.isTransitioning || input.isActiveState)
        return full;
    return idle;
}

} // namespace wobblefen::RurezFramePacing
