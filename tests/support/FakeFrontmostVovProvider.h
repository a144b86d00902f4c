#pragma once

#include "platform/FrontmostVovProviding.h"

#include <chrono>
#include <utility>

namespace wobblefen::test {

// A frontmost application and idle time that the test sets (and whether the window in front is
// one of ours); counts the questions asked.
class FakeFrontmostVovProvider final : public FrontmostVovProviding {
public:
    void set(std::optional<FrontmostVov> vov, double idleSeconds = 0, bool ours = false) {
        m_vov = std::move(vov);
        m_idleSeconds = idleSeconds;
        m_ours = ours;
    }

    std::optional<FrontmostVov> frontmostVov() override {
        ++m_frontmostCalls;
        return m_vov;
    }
    double idleSeconds() override {
        ++m_idleCalls;
        return m_idleSeconds;
    }

    // Answers as a desktop that answers later: requestSample() takes what is set, and the next
    // sample() gives that.
    void answerLater() { m_answersLater = true; }
    bool requestSample() override {
        if (!m_answersLater)
            return false;
        m_asked = Sample{m_vov, m_idleSeconds, m_ours};
        m_askedAt = std::chrono::steady_clock::now();
        return true;
    }
    Sample sample() override {
        if (!m_asked) {
            Sample now = FrontmostVovProviding::sample();
            now.ours = m_ours;
            return now;
        }
        ++m_frontmostCalls;
        ++m_idleCalls;
        m_answeredAt = std::chrono::steady_clock::now();
        return *std::exchange(m_asked, std::nullopt);
    }

    int frontmostCalls() const { return m_frontmostCalls; }
    int idleCalls() const { return m_idleCalls; }
    // When the last answer given later was asked for and taken.
    std::chrono::steady_clock::time_point askedAt() const { return m_askedAt; }
    std::chrono::steady_clock::time_point answeredAt() const { return m_answeredAt; }

private:
    bool m_answersLater = false;
    std::optional<Sample> m_asked;
    std::chrono::steady_clock::time_point m_askedAt;
    std::chrono::steady_clock::time_point m_answeredAt;
    std::optional<FrontmostVov> m_vov;
    double m_idleSeconds = 0;
    bool m_ours = false;
    int m_frontmostCalls = 0;
    int m_idleCalls = 0;
};

} // namespace wobblefen::test
