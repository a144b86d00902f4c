#include "records/MascotSprite.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QStringList idsOf(const QList<MascotColorScheme>& schemes) {
    QStringList ids;
    for (const auto& s : schemes)
        ids << s.id;
    return ids;
}

// Start columns of the runs of drawn cells in a leg row; every run must be one two-cell leg.
QList<int> legStarts(const QString& row) {
    QList<int> starts;
    for (int c = 0; c < row.size();) {
        if (row.at(c) == u'.') {
            ++c;
            continue;
        }
        int end = c;
        while (end < row.size() && row.at(end) != u'.')
            ++end;
        EXPECT_EQ(end - c, 2) << qPrintable(row);
        starts << c;
        c = end;
    }
    return starts;
}

int countOf(const QString& row, QChar ch) {
    return int(row.count(ch));
}

} // namespace

TEST(MascotKindTest, RawValuesNamesAndUserFacingMapping) {
    EXPECT_EQ(allEnumValues<Mascot>(),
              (QList<Mascot>{Mascot::tarvo, Mascot::mouse, Mascot::axolotl, Mascot::meme}));
    const QStringList names{"Tarvo (crab)", "Mouse", "Axolotl", "Meme"};
    const QStringList raws{"tarvo", "mouse", "axolotl", "meme"};
    for (int i = 0; i < 4; ++i) {
        const Mascot kind = allEnumValues<Mascot>().at(i);
        EXPECT_EQ(displayName(kind), names.at(i));
        EXPECT_EQ(enumName(kind), raws.at(i));
        EXPECT_EQ(enumFromName<Mascot>(raws.at(i)), kind);
    }
    EXPECT_FALSE(enumFromName<Mascot>(QStringLiteral("Mouse")));
    EXPECT_FALSE(enumFromName<Mascot>(QString()));

    const std::pair<const char*, Mascot> shown[] = {
        {"axolotl", Mascot::axolotl}, {"meme", Mascot::meme},     {"mouse", Mascot::mouse},
        {"tarvo", Mascot::mouse},     {"Axolotl", Mascot::mouse}, {"", Mascot::mouse},
        {"dragon", Mascot::mouse},
    };
    for (const auto& [id, kind] : shown)
        EXPECT_EQ(userFacingMascot(QString::fromLatin1(id)), kind) << id;
}

TEST(MascotColorSchemeTest, ListsPerKind) {
    const QStringList mouse{"original", "brown", "white"};
    const QStringList axolotl{"golden", "pink", "blue", "lavender"};
    EXPECT_EQ(idsOf(MascotColorScheme::schemes(Mascot::mouse)), mouse);
    EXPECT_EQ(idsOf(MascotColorScheme::schemes(Mascot::meme)), mouse);
    EXPECT_EQ(idsOf(MascotColorScheme::schemes(Mascot::tarvo)), mouse);
    EXPECT_EQ(idsOf(MascotColorScheme::schemes(Mascot::axolotl)), axolotl);

    QStringList names;
    for (const auto& s : MascotColorScheme::schemes(Mascot::axolotl))
        names << s.displayName;
    EXPECT_EQ(names, (QStringList{"Golden", "Pink", "Blue", "Lavender"}));
    EXPECT_EQ(MascotColorScheme::original().id, QStringLiteral("original"));
    EXPECT_EQ(MascotColorScheme::original().displayName, QStringLiteral("Original"));

    // The mouth is always drawn in the eye colour, and the paws in the body colour.
    for (const auto& s : MascotColorScheme::axolotlSchemes())
        EXPECT_EQ(s.palette.at(u'S'), s.eyeColor) << qPrintable(s.id);
    for (const Mascot kind : allEnumValues<Mascot>()) {
        for (const auto& s : MascotColorScheme::schemes(kind))
            EXPECT_EQ(s.pawColor, s.palette.at(u'B')) << qPrintable(s.id);
    }
    const auto& white = MascotColorScheme::mouseSchemes().at(2);
    EXPECT_EQ(white.palette.at(u'e'), PixelRGB::hex(0xE5ACA8));
    EXPECT_EQ(white.eyeColor, (PixelRGB{0x32, 0x2C, 0x2E}));
}

TEST(MascotColorSchemeTest, ForIDFallsBackToTheFirstSchemeOfTheKindsOwnList) {
    const struct {
        const char* id;
        Mascot mascot;
        const char* expected;
    } cases[] = {
        {"brown", Mascot::mouse, "brown"},    {"golden", Mascot::mouse, "original"},
        {"", Mascot::axolotl, "golden"},      {"lavender", Mascot::axolotl, "lavender"},
        {"Brown", Mascot::mouse, "original"}, {"white", Mascot::meme, "white"},
        {"brown", Mascot::axolotl, "golden"}, {"pink", Mascot::tarvo, "original"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MascotColorScheme::forID(QString::fromLatin1(c.id), c.mascot).id,
                  QString::fromLatin1(c.expected))
            << c.id;
    EXPECT_EQ(MascotColorScheme::forID(QStringLiteral("pink")).id, QStringLiteral("original"));
}

TEST(MascotSpriteTest, EveryBuiltInGridKeepsTheSharedShape) {
    for (const MascotSprite* s : {&MascotSprite::tarvo(), &MascotSprite::mouse(), &MascotSprite::axolotl()}) {
        SCOPED_TRACE(qPrintable(s->id));
        ASSERT_EQ(s->body.size(), MascotSprite::kBodyRows);
        EXPECT_EQ(s->palette.count(u'.'), 0u);
        QStringList allRows = s->body;
        for (const MascotGait gait :
             {MascotGait::idle, MascotGait::walkA, MascotGait::walkB, MascotGait::walkC}) {
            ASSERT_EQ(s->legRows(gait).size(), MascotSprite::kLegRows);
            allRows << s->legRows(gait);
        }
        for (const QString& row : allRows) {
            EXPECT_EQ(row.size(), MascotSprite::kColumns) << qPrintable(row);
            for (const QChar ch : row)
                EXPECT_TRUE(ch == u'.' || s->palette.count(ch)) << qPrintable(row);
        }
        for (const int col : s->eyeCols)
            EXPECT_EQ(s->body.at(s->eyeRow).at(col), u'B') << "eyes sit on the body";
        EXPECT_EQ(s->glassesRowOffset(), s->eyeRow - 1);
        EXPECT_EQ(s->pawColor, s->palette.at(u'B'));

        // Legs: the upper row never moves; walkA steps the outer legs out, walkC the inner ones.
        const QString upper = s->legRows(MascotGait::idle).at(0);
        for (const MascotGait gait : {MascotGait::walkA, MascotGait::walkB, MascotGait::walkC})
            EXPECT_EQ(s->legRows(gait).at(0), upper);
        EXPECT_EQ(s->legRows(MascotGait::idle), s->legRows(MascotGait::walkB));
        EXPECT_EQ(s->legRows(MascotGait::idle).at(1), upper);
        const QList<int> base = legStarts(upper);
        ASSERT_EQ(base.size(), 4);
        EXPECT_EQ(legStarts(s->legRows(MascotGait::walkA).at(1)),
                  (QList<int>{base[0] - 1, base[1], base[2], base[3] + 1}));
        EXPECT_EQ(legStarts(s->legRows(MascotGait::walkC).at(1)),
                  (QList<int>{base[0], base[1] - 1, base[2] + 1, base[3]}));
    }
    EXPECT_TRUE(MascotSprite::mouse().legRows(static_cast<MascotGait>(9)).isEmpty());
}

TEST(MascotSpriteTest, EachFigureHasItsPartsWhereTheRendererExpectsThem) {
    const MascotSprite& mouse = MascotSprite::mouse();
    EXPECT_EQ(mouse.palette, MascotColorScheme::original().palette);
    EXPECT_EQ(mouse.eyeColor, MascotColorScheme::original().eyeColor);
    EXPECT_EQ(mouse.eyeRow, 2);
    EXPECT_EQ(mouse.eyeCols, (QList<int>{4, 10}));
    EXPECT_EQ(mouse.body.at(4).mid(7, 2), QStringLiteral("NN"));
    EXPECT_EQ(countOf(mouse.body.join(QString()), u'N'), 2);
    EXPECT_EQ(mouse.body.at(5).mid(5, 6), QStringLiteral("LLLLLL"));
    EXPECT_EQ(countOf(mouse.body.join(QString()), u'L'), 6);
    for (int r = 0; r < 6; ++r) {
        const bool earRow = r <= 1;
        EXPECT_EQ(mouse.body.at(r).contains(u'E') || mouse.body.at(r).contains(u'e'), earRow) << r;
        EXPECT_EQ(mouse.body.at(r).contains(u'B'), r >= 1) << r;
    }
    for (const QString& leg : mouse.legRows(MascotGait::walkA))
        EXPECT_EQ(QString(leg).remove(u'.').remove(u'F'), QString());
    EXPECT_EQ(mouse.hiddenWithGlasses, QSet<QChar>{u'N'});
    EXPECT_TRUE(mouse.claws.isEmpty());

    const MascotSprite& axolotl = MascotSprite::axolotl();
    EXPECT_EQ(axolotl.palette, MascotColorScheme::axolotlSchemes().first().palette);
    EXPECT_EQ(axolotl.eyeColor, PixelRGB::hex(0x3A2A1A));
    EXPECT_EQ(axolotl.body.at(4).mid(6, 4), QStringLiteral("SSSS"));
    EXPECT_EQ(axolotl.body.at(5).mid(5, 6), QStringLiteral("LLLLLL"));
    for (int r = 0; r < 6; ++r) {
        const QString row = axolotl.body.at(r);
        EXPECT_EQ(row.contains(u'G'), r <= 3) << r;
        EXPECT_EQ(row.contains(u'B'), r >= 1) << r;
        if (r <= 3) { // Gills stand out at both sides
            EXPECT_TRUE(row.indexOf(u'G') < row.indexOf(u'B') || row.indexOf(u'B') < 0) << r;
            EXPECT_TRUE(row.lastIndexOf(u'G') > row.lastIndexOf(u'B')) << r;
        }
    }
    EXPECT_EQ(axolotl.hiddenWithGlasses, QSet<QChar>{u'S'});

    const MascotSprite& crab = MascotSprite::tarvo();
    EXPECT_EQ(crab.eyeRow, 1);
    EXPECT_TRUE(crab.hiddenWithGlasses.isEmpty());
    for (const QString& row : crab.body)
        EXPECT_EQ(countOf(row, u'B'), 12);
    for (const QString& row : crab.legRows(MascotGait::idle))
        EXPECT_EQ(countOf(row, u'B'), 8);
    ASSERT_EQ(crab.claws.size(), 6);
    int left = 0;
    for (const auto& claw : crab.claws) {
        EXPECT_TRUE(claw.row == 2 || claw.row == 3);
        EXPECT_TRUE(claw.col <= 1 || claw.col >= 14);
        EXPECT_EQ(crab.body.at(claw.row).at(claw.col), u'.') << "claws stick out beside the shell";
        left += claw.col <= 1;
    }
    EXPECT_EQ(left, 3);
}

TEST(MascotSpriteTest, LookupsByKindAndStoredID) {
    EXPECT_EQ(MascotSprite::sprite(Mascot::tarvo).id, QStringLiteral("tarvo"));
    EXPECT_EQ(MascotSprite::sprite(Mascot::mouse).id, QStringLiteral("mouse"));
    EXPECT_EQ(MascotSprite::sprite(Mascot::axolotl).id, QStringLiteral("axolotl"));
    EXPECT_EQ(MascotSprite::sprite(Mascot::meme).id, QStringLiteral("mouse"));

    const std::pair<const char*, const char*> byID[] = {
        {"axolotl", "axolotl"}, {"mouse", "mouse"}, {"meme", "mouse"},
        {"tarvo", "tarvo"},     {"Mouse", "tarvo"}, {"", "tarvo"},
    };
    for (const auto& [id, sprite] : byID)
        EXPECT_EQ(MascotSprite::forID(QString::fromLatin1(id)).id, QString::fromLatin1(sprite)) << id;
}

TEST(MascotSpriteTest, CellsSkipHiddenAndUnpaintedCharactersInReadingOrder) {
    const MascotSprite& mouse = MascotSprite::mouse();
    const QList<MascotCell> all = mouse.cells(mouse.body);
    const QList<MascotCell> withGlasses = mouse.cells(mouse.body, mouse.hiddenWithGlasses);
    ASSERT_EQ(all.size(), withGlasses.size() + 2);
    QList<MascotCell> missing;
    for (const MascotCell& cell : all) {
        if (!withGlasses.contains(cell))
            missing << cell;
    }
    const PixelRGB nose = PixelRGB::hex(0xC47478);
    EXPECT_EQ(missing, (QList<MascotCell>{{4, 7, nose}, {4, 8, nose}}));
    for (int i = 1; i < all.size(); ++i) {
        const bool inOrder =
            all[i - 1].row < all[i].row || (all[i - 1].row == all[i].row && all[i - 1].col < all[i].col);
        EXPECT_TRUE(inOrder) << i;
    }

    EXPECT_TRUE(mouse.cells({QStringLiteral("................")}).isEmpty());
    // A character of another sprite's vocabulary is not drawn; rows are counted from 0.
    EXPECT_EQ(mouse.cells({QStringLiteral("..G."), QStringLiteral(".B")}),
              (QList<MascotCell>{{1, 1, PixelRGB::hex(0x968E8C)}}));
}

TEST(MascotSpriteTest, RecolouringReplacesColoursAndKeepsTheShape) {
    const MascotSprite& mouse = MascotSprite::mouse();
    const MascotColorScheme brown = MascotColorScheme::forID(QStringLiteral("brown"));
    const MascotSprite recoloured = mouse.recolored(brown);
    EXPECT_EQ(recoloured.id, QStringLiteral("mouse.brown"));
    EXPECT_EQ(recoloured.palette, brown.palette);
    EXPECT_EQ(recoloured.eyeColor, PixelRGB::hex(0x2C2018));
    EXPECT_EQ(recoloured.pawColor, PixelRGB::hex(0x966E50));
    EXPECT_EQ(recoloured.body, mouse.body);
    EXPECT_EQ(recoloured.legs, mouse.legs);
    EXPECT_EQ(recoloured.eyeCols, mouse.eyeCols);
    EXPECT_EQ(recoloured.hiddenWithGlasses, mouse.hiddenWithGlasses);

    // The palette is replaced, not merged: a scheme of another kind leaves the ears undrawn.
    const MascotSprite odd =
        mouse.recolored(MascotColorScheme::forID(QStringLiteral("pink"), Mascot::axolotl));
    EXPECT_EQ(odd.palette.count(u'E'), 0u);
    EXPECT_EQ(odd.recolored(brown).id, QStringLiteral("mouse.pink.brown"));

    // Recolouring with the base scheme changes nothing but the id.
    MascotSprite same = mouse.recolored(MascotColorScheme::original());
    EXPECT_EQ(same.id, QStringLiteral("mouse.original"));
    same.id = mouse.id;
    EXPECT_EQ(same, mouse);
}

TEST(MascotSpriteTest, WhatTheStoredSettingsDraw) {
    const struct {
        const char* mascot;
        const char* scheme;
        const char* sprite;
    } cases[] = {
        {"mouse", "brown", "mouse.brown"},      {"axolotl", "lavender", "axolotl.lavender"},
        {"axolotl", "brown", "axolotl.golden"}, {"meme", "white", "mouse.white"},
        {"tarvo", "golden", "mouse.original"},  {"", "", "mouse.original"},
    };
    for (const auto& c : cases) {
        const MascotSprite drawn =
            MascotSprite::forSettings(QString::fromLatin1(c.mascot), QString::fromLatin1(c.scheme));
        EXPECT_EQ(drawn.id, QString::fromLatin1(c.sprite)) << c.mascot << " " << c.scheme;
    }
    EXPECT_EQ(MascotSprite::forSettings(QStringLiteral("axolotl"), QStringLiteral("blue")).body,
              MascotSprite::axolotl().body);
}
