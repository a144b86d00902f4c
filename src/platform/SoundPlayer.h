#pragma once

#include <QString>

namespace wobblefen {

// Short event sounds by their system names ("Glass", "Pop", "Purr"). A sound that cannot be found
// or played plays nothing; playing never blocks and never fails.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& name) = 0;
};

// Where no sound service is used (the offscreen platform): plays nothing.
class NullSoundPlayer final : public SoundPlayer {
public:
    void play(const QString&) override {}
};

} // namespace wobblefen
