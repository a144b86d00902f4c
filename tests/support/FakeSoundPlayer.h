#pragma once

#include "platform/SoundPlayer.h"

#include <QStringList>

namespace wobblefen {

// Records the names of the sounds it is asked to play.
class FakeSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& name) override { played << name; }

    QStringList played;
};

} // namespace wobblefen
