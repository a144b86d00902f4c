#pragma once

#include <QString>

namespace wobblefen::test {

// Texts whose characters are long, as pasted, and what a field keeps of each: a letter under
// millions of marks keeps 31 of them, and texts of long characters are cut by their units (250,000)
// between two characters.
struct LongCharacters {
    const char* name;
    QString pasted;
    QString kept;
    QString note; // shown in the field
};

inline QString underMarks(qsizetype marks) {
    return u'a' + QStringLiteral("\u0301").repeated(marks);
}

inline const QString kFamily =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
                      "\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");

inline const QString kClusterNote =
    QStringLiteral("Cut to fit: a character in this field holds up to 32 code points.");
inline const QString kUnitsNote =
    QStringLiteral("Cut to fit: this field holds up to 250,000 characters, fewer of long ones.");

inline LongCharacters longCharacters(int which) {
    switch (which) {
    case 0:
        return {"ALetterUnderTwoMillionMarks", underMarks(2'000'000) + u'b', underMarks(31) + u'b',
                kClusterNote};
    case 1:
        return {"ThreeHundredThousandCodePoints", underMarks(300'000) + u'b', underMarks(31) + u'b',
                kClusterNote};
    case 2:
        return {"AMillionCodePoints", underMarks(1'000'000) + u'b', underMarks(31) + u'b', kClusterNote};
    case 3:
        // Eleven units each: cut by units, never inside one.
        return {"FamilyEmoji", kFamily.repeated(250'000), kFamily.repeated(250'000 / 11), kUnitsNote};
    default:
        return {"LettersUnderNineMarks", underMarks(9).repeated(120'000), underMarks(9).repeated(25'000),
                kUnitsNote};
    }
}

inline constexpr int kLongCharacterShapes = 5;

} // namespace wobblefen::test
