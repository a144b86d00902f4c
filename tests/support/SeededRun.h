#pragma once

#include <QString>
#include <QtGlobal>

#include <random>

namespace wobblefen::test {

// A number a seeded run takes from the environment (its seed, length, share of faults), else
// `fallback`.
inline qint64 setting(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// The draws of a seeded run: the same seed makes the same steps.
class Dice {
public:
    explicit Dice(quint64 seed) : m_engine(seed) {}
    quint64 next() { return m_engine(); }
    qint64 below(qint64 n) { return qint64(m_engine() % quint64(n)); }
    qint64 between(qint64 low, qint64 high) { return low + below(high - low + 1); }
    bool percent(int p) { return below(100) < p; }

private:
    std::mt19937_64 m_engine;
};

} // namespace wobblefen::test
