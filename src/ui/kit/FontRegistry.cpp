#include "ui/kit/FontRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>

namespace wobblefen {

namespace {

// Whether `family` can be had at `weight` without the font system substituting another family.
// Qt emboldens a lighter face when bold is asked for, which is good enough; a regular request that
// only a bold face of the family can serve does not count.
bool faceAvailable(const QString& family, QFont::Weight weight) {
    if (family.isEmpty())
        return false;
    QFont font(family);
    font.setWeight(weight);
    font.setPixelSize(12);
    const QFontInfo info(font);
    if (info.family() != family)
        return false;
    if (weight < QFont::DemiBold && QFontDatabase::weight(family, info.styleName()) >= QFont::DemiBold)
        return false;
    return true;
}

int pixels(qreal size) {
    return std::max(1, qRound(size));
}

} // namespace

FontRegistry::FontRegistry(Faces faces, std::function<QString()> defaultFolder)
    : m_faces(std::move(faces)), m_defaultFolder(std::move(defaultFolder)) {}

void FontRegistry::registerFonts(const std::optional<QString>& overrideDir) {
    std::call_once(m_registration, [this, &overrideDir] { attemptRegistration(overrideDir); });
}

void FontRegistry::attemptRegistration(const std::optional<QString>& overrideDir) {
    if (!m_faces.pinnedFiles.isEmpty()) {
        // The system's faces are loaded lazily and would replace a same-named face registered
        // before them, so load them first.
        QFontDatabase::families();
        for (const QString& file : m_faces.pinnedFiles)
            QFontDatabase::addApplicationFont(file);
    }
    const QString folder = overrideDir ? *overrideDir : (m_defaultFolder ? m_defaultFolder() : QString());
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files)) {
            if (QFileInfo(name).suffix().toLower() == QLatin1String("ttf"))
                QFontDatabase::addApplicationFont(dir.filePath(name));
        }
    }
    m_handAvailable = faceAvailable(m_faces.handFamily, QFont::Bold);
    m_stampAvailable =
        faceAvailable(m_faces.stampFamily, QFont::Bold) && faceAvailable(m_faces.stampFamily, QFont::Normal);
}

QFont FontRegistry::stamp(qreal size, bool bold) {
    registerFonts();
    QFont font =
        m_stampAvailable ? QFont(m_faces.stampFamily) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels(size));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont FontRegistry::hand(qreal size) {
    registerFonts();
    QFont font;
    if (m_handAvailable) {
        font.setFamily(m_faces.handFamily);
        font.setWeight(QFont::Bold);
    } else {
        font.setFamilies({QStringLiteral("cursive")});
        font.setStyleHint(QFont::Cursive);
        font.setWeight(QFont::DemiBold);
    }
    font.setPixelSize(pixels(size));
    return font;
}

} // namespace wobblefen
