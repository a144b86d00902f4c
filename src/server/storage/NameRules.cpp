#include "server/storage/NameRules.h"

#include "wire/SyncNames.h"

#include <utility>

namespace wobblefen::server {

bool isPlainName(const QString& name) {
    if (!SyncNames::isValidComponent(name))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isHiddenCharacter(char32_t c) {
    // Default_Ignorable_Code_Point (Unicode 15), which holds every Bidi_Control character too.
    static constexpr std::pair<char32_t, char32_t> kIgnorable[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto& [first, last] : kIgnorable) {
        if (c >= first && c <= last)
            return true;
    }
    return false;
}

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;
// Combining marks one base may carry (enough for any script's stacked accents).
constexpr int kMaxMarksPerBase = 4;

bool isLineSeparator(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

bool isTagCharacter(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007E;
}

bool isMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool isVisible(char32_t c) {
    // The Braille blank is drawn as nothing, as the Hangul fillers are.
    if (isHiddenCharacter(c) || isMark(c) || QChar::isSpace(c) || c == 0x2800)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

bool isPublicName(const QString& name) {
    return isPlainName(name) && !publicNameProblem(name);
}

std::optional<QString> publicNameProblem(const QString& name) {
    const QString hidden = QStringLiteral("can't contain invisible or text-direction characters");
    if (name.toUtf8().size() > kMaxPublicNameBytes)
        return QStringLiteral("can't be longer than %1 bytes").arg(kMaxPublicNameBytes);
    const QList<uint> points = name.toUcs4();
    bool anyVisible = false;
    int marks = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == kBlackFlag && i + 1 < points.size() && isTagCharacter(points[i + 1])) {
            // An emoji tag sequence: the black flag, tags, and the cancel tag that ends them.
            qsizetype end = i + 1;
            while (end < points.size() && isTagCharacter(points[end]))
                ++end;
            if (end == points.size() || points[end] != kCancelTag)
                return hidden;
            i = end;
            anyVisible = true;
            marks = 0;
            continue;
        }
        if (c == kZeroWidthNonJoiner || c == kZeroWidthJoiner || c == kTextPresentation ||
            c == kEmojiPresentation)
            continue;
        if (isHiddenCharacter(c))
            return hidden;
        // The line and paragraph separators break a line wherever the name is shown, and end a
        // line in some terminals and script parsers.
        if (isLineSeparator(c))
            return QStringLiteral("can't contain line breaks");
        if (isMark(c)) {
            if (++marks > kMaxMarksPerBase)
                return QStringLiteral("can't stack more than %1 marks on one character")
                    .arg(kMaxMarksPerBase);
            continue;
        }
        marks = 0;
        anyVisible = anyVisible || isVisible(c);
    }
    if (!anyVisible)
        return QStringLiteral("needs a visible character");
    return std::nullopt;
}

} // namespace wobblefen::server
