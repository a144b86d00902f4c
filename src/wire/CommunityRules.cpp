#include "wire/CommunityRules.h"

#include "core/Text.h"

namespace wobblefen::CommunityRules {

const QStringList& allowedContentTypes() {
    static const QStringList types{QStringLiteral("image/gif"), QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/png"), QStringLiteral("image/webp")};
    return types;
}

QString allowedContentTypesText() {
    return allowedContentTypes().join(QStringLiteral(", "));
}

QString contentTypeRefusal() {
    return QStringLiteral("contentType must be one of ") + allowedContentTypesText();
}

std::optional<QString> contentTypeForFileExtension(const QString& extension) {
    const QString lower = extension.toLower();
    if (lower == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (lower == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (lower == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return std::nullopt;
}

QString trimmedPackName(const QString& name) {
    // QString::trimmed takes every white space and line break, Unicode ones included.
    return name.trimmed();
}

std::optional<QString> packNameProblem(const QString& name) {
    const QString trimmed = trimmedPackName(name);
    if (trimmed.isEmpty())
        return QStringLiteral("give the pack a name");
    if (Text::graphemeCount(trimmed) > kMaxPackNameLength)
        return QStringLiteral("pack name too long (max %1 characters)").arg(kMaxPackNameLength);
    if (trimmed.startsWith(u'.'))
        return QStringLiteral("pack name can't start with a dot");
    if (trimmed.contains(u'/') || trimmed.contains(u'\\') || trimmed.contains(QStringLiteral("..")))
        return QStringLiteral("pack name can't contain \"/\", \"\\\", or \"..\"");
    if (trimmed.compare(QStringLiteral("Community"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("\"Community\" is reserved \u2014 pick another pack name");
    return std::nullopt;
}

std::optional<QString> noteProblem(const QString& note) {
    if (Text::graphemeCount(note) > kMaxNoteLength)
        return QStringLiteral("note too long (max %1 characters)").arg(kMaxNoteLength);
    return std::nullopt;
}

} // namespace wobblefen::CommunityRules
