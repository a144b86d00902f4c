#include "records/MascotSprite.h"

namespace wobblefen {

namespace {

// Four two-cell legs per row. The upper row never moves; in the lower row walkA steps the outer
// legs one column outward and walkC the inner ones, while idle and walkB stand still.
std::map<MascotGait, QStringList> legsOf(QChar foot) {
    const auto row = [foot](const char* pattern) { return QString::fromLatin1(pattern).replace(u'x', foot); };
    const QString standing = row(".xx..xx..xx..xx.");
    return {
        {MascotGait::idle, {standing, standing}},
        {MascotGait::walkA, {standing, row("xx...xx..xx...xx")}},
        {MascotGait::walkB, {standing, standing}},
        {MascotGait::walkC, {standing, row(".xx.xx....xx.xx.")}},
    };
}

QStringList grid(std::initializer_list<const char*> rows) {
    QStringList out;
    for (const char* r : rows)
        out << QString::fromLatin1(r);
    return out;
}

} // namespace

const MascotSprite& MascotSprite::tarvo() {
    static const MascotSprite sprite = [] {
        const PixelRGB shell = PixelRGB::hex(0xE2703A);
        MascotSprite s;
        s.id = QStringLiteral("tarvo");
        s.palette = {{u'B', shell}};
        s.body = grid({
            ".BB.BBBBBBBB.BB.",
            "..BBBBBBBBBBBB..",
            "..BBBBBBBBBBBB..",
            "..BBBBBBBBBBBB..",
            "..BBBBBBBBBBBB..",
            "..BBBBBBBBBBBB..",
        });
        s.legs = legsOf(u'B');
        s.claws = {{2, 0}, {3, 0}, {3, 1}, {2, 15}, {3, 15}, {3, 14}};
        s.eyeRow = 1;
        s.eyeCols = {4, 10};
        s.eyeColor = PixelRGB::hex(0x3B2416);
        s.pawColor = shell;
        return s;
    }();
    return sprite;
}

const MascotSprite& MascotSprite::mouse() {
    static const MascotSprite sprite = [] {
        const MascotColorScheme& colours = MascotColorScheme::original();
        MascotSprite s;
        s.id = QStringLiteral("mouse");
        s.palette = colours.palette;
        s.body = grid({
            ".EEE........EEE.",
            "EEeEBBBBBBBBEeEE",
            "..BBBBBBBBBBBB..",
            ".BBBBBBBBBBBBBB.",
            ".BBBBBBNNBBBBBB.",
            "..BBBLLLLLLBBB..",
        });
        s.legs = legsOf(u'F');
        s.eyeRow = 2;
        s.eyeCols = {4, 10};
        s.eyeColor = colours.eyeColor;
        s.pawColor = colours.pawColor;
        s.hiddenWithGlasses = {u'N'};
        return s;
    }();
    return sprite;
}

const MascotSprite& MascotSprite::axolotl() {
    static const MascotSprite sprite = [] {
        const MascotColorScheme& colours = MascotColorScheme::axolotlSchemes().first();
        MascotSprite s;
        s.id = QStringLiteral("axolotl");
        s.palette = colours.palette;
        s.body = grid({
            "G.G..........G.G",
            ".GG.BBBBBBBB.GG.",
            "GGGBBBBBBBBBBGGG",
            ".G.BBBBBBBBBB.G.",
            "...BBBSSSSBBB...",
            "...BBLLLLLLBB...",
        });
        s.legs = legsOf(u'G');
        s.eyeRow = 2;
        s.eyeCols = {4, 10};
        s.eyeColor = colours.eyeColor;
        s.pawColor = colours.pawColor;
        s.hiddenWithGlasses = {u'S'};
        return s;
    }();
    return sprite;
}

const MascotSprite& MascotSprite::sprite(Mascot mascot) {
    switch (mascot) {
    case Mascot::tarvo:
        return tarvo();
    case Mascot::axolotl:
        return axolotl();
    case Mascot::mouse:
    case Mascot::meme:
        break;
    }
    return mouse();
}

const MascotSprite& MascotSprite::forID(const QString& id) {
    const auto kind = enumFromName<Mascot>(id);
    return kind ? sprite(*kind) : tarvo();
}

MascotSprite MascotSprite::forSettings(const QString& mascotID, const QString& schemeID) {
    const Mascot kind = userFacingMascot(mascotID);
    const MascotSprite& base = kind == Mascot::axolotl ? axolotl() : mouse();
    return base.recolored(MascotColorScheme::forID(schemeID, kind));
}

QStringList MascotSprite::legRows(MascotGait gait) const {
    const auto it = legs.find(gait);
    return it == legs.end() ? QStringList() : it->second;
}

QList<MascotCell> MascotSprite::cells(const QStringList& rows, const QSet<QChar>& hidden) const {
    QList<MascotCell> out;
    for (int r = 0; r < rows.size(); ++r) {
        const QString& row = rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const QChar ch = row.at(c);
            if (hidden.contains(ch))
                continue;
            const auto colour = palette.find(ch);
            if (colour != palette.end())
                out << MascotCell{r, c, colour->second};
        }
    }
    return out;
}

MascotSprite MascotSprite::recolored(const MascotColorScheme& scheme) const {
    MascotSprite copy = *this;
    copy.id = id + u'.' + scheme.id;
    copy.palette = scheme.palette;
    copy.eyeColor = scheme.eyeColor;
    copy.pawColor = scheme.pawColor;
    return copy;
}

} // namespace wobblefen
