#include "records/AppResources.h"

#include "wobblefen/BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace wobblefen::AppResources {

namespace {

bool isInside(const QString& path, const QString& folder) {
    const QString base = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    return cleaned == base || cleaned.startsWith(base + u'/');
}

} // namespace

QStringList directories() {
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString buildTree = QString::fromUtf8(WOBBLEFEN_BINARY_DIR);
    if (!appDir.isEmpty() && !buildTree.isEmpty() && isInside(appDir, buildTree))
        return {QDir::cleanPath(QString::fromUtf8(WOBBLEFEN_SOURCE_RESOURCES_DIR))};
    if (appDir.isEmpty())
        return {};
    return {QDir::cleanPath(appDir + QStringLiteral("/../share/wobblefen"))};
}

QString find(const QString& relativePath) {
    for (const QString& folder : directories()) {
        const QFileInfo candidate(QDir(folder).filePath(relativePath));
        if (candidate.isFile())
            return candidate.filePath();
    }
    return QString();
}

} // namespace wobblefen::AppResources
