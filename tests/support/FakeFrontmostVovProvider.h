#pragma once

#include "platform/FrontmostVovProviding.h"

namespace wobblefen::test {

// A frontmost application and idle time that the test sets; counts the questions asked.
class FakeFrontmostVovProvider final : public FrontmostVovProviding {
public:
    void set(std::optional<FrontmostVov> vov, double idleSeconds = 0) {
        m_vov = std::move(vov);
        m_idleSeconds = idleSeconds;
    }

    std::optional<FrontmostVov> frontmostVov() override {
        ++m_frontmostCalls;
        return m_vov;
    }
    double idleSeconds() override {
        ++m_idleCalls;
        return m_idleSeconds;
    }

    int frontmostCalls() const { return m_frontmostCalls; }
    int idleCalls() const { return m_idleCalls; }

private:
    std::optional<FrontmostVov> m_vov;
    double m_idleSeconds = 0;
    int m_frontmostCalls = 0;
    int m_idleCalls = 0;
};

} // namespace wobblefen::test
