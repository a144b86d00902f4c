#include "ui/kit/DormFonts.h"

#include "records/AppResources.h"
#include "ui/kit/FontRegistry.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace wobblefen::DormFonts {

namespace {

QString resourcesFontsFolder() {
    for (const QString& folder : AppResources::directories()) {
        const QString fonts = QDir(folder).filePath(QStringLiteral("fonts"));
        if (QDir(fonts).exists())
            return fonts;
    }
    return {};
}

// Debian's fonts-courier-prime gives all four Courier Prime files the same upright regular style
// name, so the font system may serve the bold italic file for every request. Registering the
// upright regular file pins it; bold is then drawn emboldened from it.
QStringList uprightCourierPrime() {
    const QString dataDirs =
        qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        const QString file =
            QDir(dir).filePath(QStringLiteral("fonts/opentype/courier-prime/Courier Prime.otf"));
        if (QFileInfo::exists(file))
            return {file};
    }
    return {};
}

FontRegistry& registry() {
    static FontRegistry instance(
        {QStringLiteral("Courier Prime"), QStringLiteral("Dancing Script"), uprightCourierPrime()},
        resourcesFontsFolder);
    return instance;
}

} // namespace

void registerFonts(const std::optional<QString>& overrideDir) {
    registry().registerFonts(overrideDir);
}

bool handAvailable() {
    return registry().handAvailable();
}

bool stampAvailable() {
    return registry().stampAvailable();
}

QFont stamp(qreal size, bool bold) {
    return registry().stamp(size, bold);
}

QFont hand(qreal size) {
    return registry().hand(size);
}

QFont system(qreal size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

} // namespace wobblefen::DormFonts
