#pragma once

#include <QtGlobal>

#include <optional>

namespace wobblefen {

// Decides when a recording has gone idle (neither sound nor motion for a while) and when sound
// has come back for long enough to resume. Plain logic over times in seconds; asked on every new
// audio level, it keeps no timers.
struct ContentStopMonitor {
    double pauseAfterSeconds = 45;
    double resumeAfterSeconds = 2;
    float rmsSilenceThreshold = 0.002f;
    int motionHammingThreshold = 5;

    void noteAudio(float rms, double now);
    void noteFrame(quint64 hash, double now);
    bool shouldPauseForIdleContent(double now) const;
    bool shouldResumeForActiveAudio(double now) const;

    bool operator==(const ContentStopMonitor&) const = default;

private:
    std::optional<double> m_startedAt;
    std::optional<double> m_lastSoundAt;
    std::optional<double> m_lastMotionAt;
    std::optional<double> m_continuousSoundBeganAt;
    std::optional<quint64> m_lastHash;
};

} // namespace wobblefen
