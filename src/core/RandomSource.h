#pragma once

namespace wobblefen {

// A source of random numbers, injected wherever behaviour depends on chance.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed real in [low, high], both ends included.
    virtual double uniform(double low, double high) = 0;
};

// Draws from the system's seeded generator.
class SystemRandomSource final : public RandomSource {
public:
    double uniform(double low, double high) override;
};

} // namespace wobblefen
