#include "platform/linux/PulseApplicationAudio.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace wobblefen;

TEST(PulseApplicationAudioTest, ParentsFromProcStat) {
    const std::pair<const char*, std::optional<pid_t>> cases[] = {
        {"4242 (firefox) S 4100 4242 4242 0 -1", 4100},
        {"77 (Web Content (x) ) R 4242 77 1", 4242}, // the name holds spaces and parentheses
        {"1 (init) S 0 1 1", 0},
        {"garbage", std::nullopt},
        {"5 (x) S -3 1", std::nullopt},
        {"5 (x)", std::nullopt},
    };
    for (const auto& [stat, parent] : cases)
        EXPECT_EQ(PulseApplicationAudio::parentFromStat(QByteArray(stat)), parent) << stat;

    EXPECT_TRUE(PulseApplicationAudio::isSelfOrDescendant(getpid(), getpid()));
    EXPECT_TRUE(PulseApplicationAudio::isSelfOrDescendant(getpid(), getppid()));
    EXPECT_FALSE(PulseApplicationAudio::isSelfOrDescendant(getppid(), getpid()));
}
