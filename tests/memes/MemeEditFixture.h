#pragma once

#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"

#include "memes/MemeTestFiles.h"
#include "support/RunTask.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace wobblefen::test {

// A memes folder, a starter folder and a folder of files to import, all in one temporary place;
// the library's temporary working folders go to a private temp folder too.
class MemeEditTest : public ::testing::Test {
protected:
    MemeEditTest() {
        m_oldTemp = qgetenv("TMPDIR");
        QDir().mkpath(m_dir.filePath("tmp"));
        qputenv("TMPDIR", m_dir.filePath("tmp").toLocal8Bit());
    }
    ~MemeEditTest() override { qputenv("TMPDIR", m_oldTemp); }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString memes(const QString& relative = {}) const {
        return relative.isEmpty() ? path("memes") : path("memes/" + relative);
    }

    static QByteArray manifestJson(const QList<MemeManifestEntry>& entries) {
        return encodeJsonDocument(MemeManifest{entries}.toJson());
    }
    // Writes the folder's manifest and an image for every entry.
    static void folder(const QString& directory, const QList<MemeManifestEntry>& entries) {
        for (const MemeManifestEntry& entry : entries)
            putFile(directory + '/' + entry.file, pngBytes());
        putFile(directory + "/memes.json", manifestJson(entries));
    }
    static QList<MemeManifestEntry> manifestAt(const QString& directory) {
        return MemeManifest::fromJson(decodeJsonDocument(readFile(directory + "/memes.json"))).memes;
    }
    // A file to import, outside the memes folder.
    QString source(const QString& name, const QByteArray& bytes = pngBytes()) const {
        const QString file = path("in/" + QString::number(m_sources++) + '/' + name);
        putFile(file, bytes);
        return file;
    }

    std::unique_ptr<MemeLibrary> library(std::optional<QString> starter = std::nullopt) const {
        auto lib = std::make_unique<MemeLibrary>(memes(), std::move(starter));
        runTask(lib->reload());
        return lib;
    }

    // Every file below a folder with its content.
    static QMap<QString, QByteArray> snapshot(const QString& root) {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files.insert(file, QFileInfo(file).isFile() ? readFile(file) : QByteArray("<dir>"));
        }
        return files;
    }
    QStringList workingFolders() const {
        return QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldTemp;
    mutable int m_sources = 0;
};

} // namespace wobblefen::test
