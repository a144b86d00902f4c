#include "memes/MemeZipArchive.h"

#include "core/Log.h"
#include "core/Uuid.h"
#include "memes/ArchiveLibrary.h"
#include "memes/MemeLibraryError.h"
#include "records/PartialFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdio>
#include <memory>

namespace wobblefen {

namespace {

// A refusal or libarchive failure inside one run; turned into the logged archiveFailed.
struct ArchiveProblem {
    QString text;
};

// libarchive, opened on the first pack; without it every run fails as an archive problem.
const ArchiveLibrary& api() {
    const ArchiveLibrary* library = ArchiveLibrary::load();
    if (!library)
        throw ArchiveProblem{QStringLiteral("libarchive could not be loaded")};
    return *library;
}

struct ReadCloser {
    void operator()(archive* a) const { api().archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { api().archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { api().archive_entry_free(e); }
};

QString libarchiveText(archive* a) {
    const char* text = api().archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

void check(archive* a, int status) {
    if (status < ARCHIVE_WARN)
        throw ArchiveProblem{libarchiveText(a)};
}

[[noreturn]] void fail(const QString& step, const QString& text) {
    rurezLog(QStringLiteral("meme library: archive ") + step + QStringLiteral(" failed: ") + text);
    throw MemeLibraryError::archiveFailed(QStringLiteral("archive"));
}

void writeFileData(archive* out, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ArchiveProblem{path + QStringLiteral(": ") + file.errorString()};
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            throw ArchiveProblem{path + QStringLiteral(": ") + file.errorString()};
        if (n == 0)
            break;
        if (api().archive_write_data(out, buffer, size_t(n)) < 0)
            throw ArchiveProblem{libarchiveText(out)};
    }
}

void writeArchive(const QString& sourceFolder, const QString& path) {
    const std::unique_ptr<archive, WriteCloser> out(api().archive_write_new());
    check(out.get(), api().archive_write_set_format_zip(out.get()));
    check(out.get(),
          api().archive_write_set_options(out.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8"));
    const QByteArray nativePath = QFile::encodeName(path);
    check(out.get(), api().archive_write_open_filename(out.get(), nativePath.constData()));

    const QDir root(sourceFolder);
    QDirIterator it(sourceFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    for (const QString& full : std::as_const(paths)) {
        const QFileInfo info(full);
        // Only plain files and folders go into a pack.
        if (info.isSymLink() || !(info.isFile() || info.isDir()))
            continue;
        const QString relative = root.relativeFilePath(full);
        // Nor the folder where the files were written before they were moved into place.
        if (relative.split(u'/').contains(PartialFile::temporariesFolderName()))
            continue;
        const std::unique_ptr<archive_entry, EntryFree> entry(api().archive_entry_new());
        api().archive_entry_set_pathname_utf8(entry.get(), relative.toUtf8().constData());
        api().archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
        if (info.isDir()) {
            api().archive_entry_set_filetype(entry.get(), AE_IFDIR);
            api().archive_entry_set_perm(entry.get(), 0755);
            check(out.get(), api().archive_write_header(out.get(), entry.get()));
        } else {
            api().archive_entry_set_filetype(entry.get(), AE_IFREG);
            api().archive_entry_set_perm(entry.get(), 0644);
            api().archive_entry_set_size(entry.get(), info.size());
            check(out.get(), api().archive_write_header(out.get(), entry.get()));
            writeFileData(out.get(), full);
        }
    }
    check(out.get(), api().archive_write_close(out.get()));
}

void unpack(const QString& archivePath, const QString& folder, const MemeZipArchive::Limits& limits) {
    const std::unique_ptr<archive, ReadCloser> in(api().archive_read_new());
    check(in.get(), api().archive_read_support_format_zip(in.get()));
    const QByteArray nativePath = QFile::encodeName(archivePath);
    check(in.get(), api().archive_read_open_filename(in.get(), nativePath.constData(), 64 * 1024));

    const std::unique_ptr<archive, WriteCloser> disk(api().archive_write_disk_new());
    // Entries are written under the folder's absolute path, which the no-absolute-paths guard would
    // refuse: absolute entry names are refused by the name check instead, before anything is written.
    api().archive_write_disk_set_options(disk.get(),
                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    const QString base = QDir(folder).absolutePath();

    int count = 0;
    qint64 total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = api().archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        check(in.get(), status);
        if (++count > limits.maxEntries)
            throw ArchiveProblem{QStringLiteral("more than %1 entries").arg(limits.maxEntries)};

        const char* utf8 = api().archive_entry_pathname_utf8(entry);
        const char* raw = api().archive_entry_pathname(entry);
        const QString name = utf8 ? QString::fromUtf8(utf8) : raw ? QFile::decodeName(raw) : QString();
        if (!MemeZipArchive::isSafeEntryName(name))
            throw ArchiveProblem{QStringLiteral("unsafe entry name ") + name};
        const mode_t type = api().archive_entry_filetype(entry);
        if (api().archive_entry_hardlink(entry) || api().archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR))
            throw ArchiveProblem{name + QStringLiteral(": not a regular file or folder")};
        if (api().archive_entry_is_encrypted(entry))
            throw ArchiveProblem{name + QStringLiteral(": encrypted")};

        const QByteArray target = QFile::encodeName(base + u'/' + name);
        api().archive_entry_set_pathname(entry, target.constData());
        // The size an entry declares is not trusted: the disk writer would extend the file to it
        // after the data, so a few bytes could declare a file of any size. Only the bytes really
        // unpacked count, and they must come in order (no holes).
        api().archive_entry_unset_size(entry);
        check(disk.get(), api().archive_write_header(disk.get(), entry));
        if (type == AE_IFREG) {
            qint64 entryBytes = 0;
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int r = api().archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                check(in.get(), r);
                if (qint64(offset) != entryBytes)
                    throw ArchiveProblem{name + QStringLiteral(": data out of order")};
                entryBytes += qint64(size);
                total += qint64(size);
                if (entryBytes > limits.maxEntryBytes)
                    throw ArchiveProblem{name +
                                         QStringLiteral(": larger than %1 bytes").arg(limits.maxEntryBytes)};
                if (total > limits.maxTotalBytes)
                    throw ArchiveProblem{
                        QStringLiteral("more than %1 bytes in all").arg(limits.maxTotalBytes)};
                if (api().archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_WARN)
                    throw ArchiveProblem{libarchiveText(disk.get())};
            }
        }
        check(disk.get(), api().archive_write_finish_entry(disk.get()));
    }
    check(disk.get(), api().archive_write_close(disk.get()));
}

} // namespace

bool MemeZipArchive::isSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(u'\0')))
        return false;
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString& part : parts) {
        if (part == QStringLiteral(".."))
            return false;
    }
    return true;
}

void MemeZipArchive::create(const QString& sourceFolder, const QString& destination) {
    const QFileInfo target(destination);
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.' +
                            uuidText(newUuid()) + QStringLiteral(".part");
    auto removePartial = qScopeGuard([&partial] { QFile::remove(partial); });
    try {
        writeArchive(sourceFolder, partial);
    } catch (const ArchiveProblem& problem) {
        fail(QStringLiteral("create"), problem.text);
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
        fail(QStringLiteral("create"), qt_error_string(errno));
    removePartial.dismiss();
}

void MemeZipArchive::extract(const QString& archive, const QString& folder, const Limits& limits) {
    try {
        unpack(archive, folder, limits);
    } catch (const ArchiveProblem& problem) {
        fail(QStringLiteral("extract"), problem.text);
    }
}

} // namespace wobblefen
