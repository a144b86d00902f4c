#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// Whole-file replacement through a temporary file, and the removal of what a write that was killed
// midway leaves behind.
//
// A write keeps its temporary file in a folder of the app's own beside the target
// (".wobblefen-unfinished", marked as ours by a note inside it), so that the sweep takes nothing a
// person could have named: it only ever looks inside such a marked folder. The write holds an
// exclusive lock (flock) on its temporary from before its first byte until the rename where the
// filesystem grants one; a process that dies drops its locks. The sweep removes only a temporary it
// can lock: one that another write holds, or whose filesystem refuses locks, stays.
namespace PartialFile {

struct Failure {
    enum class Step { open, write, replace };
    Step step;
    QString reason;
};

// The name of the temporaries folder in every folder a write goes to, and of the note that marks it.
QString temporariesFolderName();
QString markName();

// Writes `bytes` to a new temporary file (made 0600) in the temporaries folder beside `path`, puts it
// on disk and renames it over `path`: the folder holds the old file or the whole new one, never part
// of one. The folder of `path` must exist. A link at `path` is replaced, not written through. Where
// the temporaries folder cannot be had (a file or a person's folder of that name, no room, no
// permission), the temporary goes beside `path` as "." + name + ".saving-XXXXXX", which no sweep
// removes. A filesystem that refuses locks only costs the write its lock.
std::optional<Failure> replace(const QString& path, const QByteArray& bytes);

// Where the start's sweep looks below a data folder.
struct SweepScope {
    // How many levels of folders below the data folder it looks into.
    int depth = 0;
    // A folder of the app's own directly in the data folder: there it also takes the names that writes
    // of earlier builds left, "." + name + ".saving-" or "<name>.json." and six random letters (a
    // word of six letters stays: a person may have named a copy so).
    QString formerNamesFolder;
    // A folder directly in the data folder that may be a link, as may the folders below it (memes kept
    // on another disk): writes go through those links, and so does the sweep.
    QString linkedFolder;
    // Files of that folder's tree that are saved through their links: the temporaries folders beside
    // their targets are swept too.
    QStringList filesSavedThroughLinks;
};

// Removes the leftovers of interrupted writes: the unheld files in the marked temporaries folders of
// `directory` and of its folders down to `scope.depth` levels below it, in those beside the targets of
// links directly in `directory` (a data file linked elsewhere), and in what the scope's linked folder
// leads to, counted as if it were there. Other links are not followed, and each folder is swept once
// however many ways lead to it. Each removal is logged. Returns how many went.
int sweep(const QString& directory, const SweepScope& scope);

} // namespace PartialFile

} // namespace wobblefen
