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

QStringList directoriesBeside(const QString& appDir) {
    const QString buildTree = QString::fromUtf8(WOBBLEFEN_BINARY_DIR);
    if (!appDir.isEmpty() && !buildTree.isEmpty() && isInside(appDir, buildTree))
        return {QDir::cleanPath(QString::fromUtf8(WOBBLEFEN_SOURCE_RESOURCES_DIR))};
    if (appDir.isEmpty())
        return {};
    return {QDir::cleanPath(appDir + QStringLiteral("/../share/wobblefen"))};
}

} // namespace

QStringList directories() {
    // The program's own folder does not move while it runs: the folders are worked out once, as
    // soon as the application object exists.
    static const QStringList kept =
        QCoreApplication::instance() ? directoriesBeside(QCoreApplication::applicationDirPath()) : QStringList();
    return kept.isEmpty() ? directoriesBeside(QCoreApplication::applicationDirPath()) : kept;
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
