#pragma once

#include "core/RandomSource.h"

#include <QList>
#include <QPair>

namespace wobblefen::test {

// Hands out scripted values in turn (the range's middle when none are scripted) and records
// the ranges it was asked for.
class FakeRandomSource final : public RandomSource {
public:
    QList<double> values;
    QList<QPair<double, double>> requests;

    double uniform(double low, double high) override {
        requests.append({low, high});
        if (values.isEmpty())
            return (low + high) / 2;
        return values.at(m_next++ % values.size());
    }

private:
    qsizetype m_next = 0;
};

} // namespace wobblefen::test
