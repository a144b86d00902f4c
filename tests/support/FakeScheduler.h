#pragma once

#include "core/Scheduler.h"

#include <functional>
#include <memory>
#include <vector>

namespace wobblefen::test {

// Holds scheduled calls until the test runs them; a cancelled call is forgotten.
class FakeScheduler final : public Scheduler {
public:
    struct Entry {
        qint64 delayMs = 0;
        std::function<void()> action;
        bool cancelled = false;
    };

    std::unique_ptr<ScheduledCall> callAfter(qint64 delayMs, std::function<void()> action) override {
        auto entry = std::make_shared<Entry>(Entry{delayMs, std::move(action)});
        m_entries.push_back(entry);
        m_requestedDelays.push_back(delayMs);
        return std::make_unique<Handle>(entry);
    }

    // The calls still waiting, oldest first.
    std::vector<std::shared_ptr<Entry>> pending() const {
        std::vector<std::shared_ptr<Entry>> out;
        for (const auto& entry : m_entries) {
            if (!entry->cancelled)
                out.push_back(entry);
        }
        return out;
    }
    // Every delay asked for, cancelled calls included.
    const std::vector<qint64>& requestedDelays() const { return m_requestedDelays; }

    // Runs the oldest waiting call; false when none waits.
    bool runNext() {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if ((*it)->cancelled)
                continue;
            const std::shared_ptr<Entry> entry = *it;
            m_entries.erase(it);
            entry->cancelled = true; // it runs once
            entry->action();
            return true;
        }
        return false;
    }

private:
    struct Handle final : ScheduledCall {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->cancelled = true; }
        std::shared_ptr<Entry> entry;
    };

    std::vector<std::shared_ptr<Entry>> m_entries;
    std::vector<qint64> m_requestedDelays;
};

} // namespace wobblefen::test
