#pragma once

#include "records/MascotColorScheme.h"

#include <QChar>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

namespace wobblefen {

// Which pair of leg rows is drawn.
enum class MascotGait { idle, walkA, walkB, walkC };

// One drawn cell of a grid: row 0 at the top, column 0 at the left.
struct MascotCell {
    int row = 0;
    int col = 0;
    PixelRGB rgb;

    bool operator==(const MascotCell&) const = default;
};

struct MascotGridPosition {
    int row = 0;
    int col = 0;

    bool operator==(const MascotGridPosition&) const = default;
};

// A pixel figure drawn from character grids: a 16 x 6 body and, under it, two leg rows per gait.
struct MascotSprite {
    static constexpr int kColumns = 16;
    static constexpr int kBodyRows = 6;
    static constexpr int kLegRows = 2;

    QString id; // Part of the renderer's cache key: a recoloured sprite gets its own id
    MascotPalette palette;
    QStringList body;
    std::map<MascotGait, QStringList> legs;
    QList<MascotGridPosition> claws; // Body-grid coordinates
    int eyeRow = 0;
    QList<int> eyeCols;
    PixelRGB eyeColor;
    PixelRGB pawColor;
    QSet<QChar> hiddenWithGlasses; // Left out of the body while glasses are shown

    bool operator==(const MascotSprite&) const = default;

    // The body row the glasses are anchored to.
    int glassesRowOffset() const { return eyeRow - 1; }

    static const MascotSprite& tarvo();
    static const MascotSprite& mouse();
    static const MascotSprite& axolotl();

    static const MascotSprite& sprite(Mascot mascot);
    // By stored mascot id: axolotl; mouse for "mouse" and "meme"; the crab for anything else.
    static const MascotSprite& forID(const QString& id);

    // What the pet and the settings preview draw for the stored mascot and colour-scheme ids: the
    // axolotl or (for every other id) the mouse, recoloured with the kind's scheme of that id.
    static MascotSprite forSettings(const QString& mascotID, const QString& schemeID);

    // The gait's two leg rows; empty when the gait has none.
    QStringList legRows(MascotGait gait) const;
    // The coloured cells of `rows`, row by row and left to right; hidden characters and
    // characters without a palette entry (the "." cell) give nothing.
    QList<MascotCell> cells(const QStringList& rows, const QSet<QChar>& hidden = {}) const;
    // A copy with the scheme's colours and the id "<id>.<scheme id>"; recolour base sprites only.
    MascotSprite recolored(const MascotColorScheme& scheme) const;
};

} // namespace wobblefen
