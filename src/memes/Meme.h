#pragma once

#include "memes/MemeAnimation.h"
#include "memes/MemeMascotSlot.h"
#include "wire/MemeEmotion.h"

#include <QSet>
#include <QString>

#include <optional>

namespace wobblefen {

// One validated meme, ready to be picked and shown.
struct Meme {
    // The image's file name; the library keeps one meme per file name.
    QString id;
    // The entry's display name, else the file name.
    QString name;
    // Empty for a meme that only stands in for the mascot.
    QSet<MemeEmotion> emotions;
    // Always greater than 0.
    double weight = 1;
    // The folder it was loaded from; none for the starter memes of the application's resources.
    std::optional<QString> folderID;
    QSet<MemeMascotSlot> mascotSlots;
    MemeAnimation animation;

    // Name, folder and pictures do not take part: two memes are the same meme when they would be
    // picked and shown in the same places.
    bool operator==(const Meme& other) const {
        return id == other.id && emotions == other.emotions && weight == other.weight &&
               mascotSlots == other.mascotSlots;
    }
};

} // namespace wobblefen
