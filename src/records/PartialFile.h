#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wobblefen {

// Whole-file replacement through a hidden temporary file beside the target, and the removal of
// what a write that was killed midway leaves behind.
//
// A write holds an exclusive lock (flock) on its temporary file from before its first byte until
// it is renamed into place; a process that dies drops its locks. So a temporary file that can be
// locked belongs to no live write, and only such files are removed.
namespace PartialFile {

struct Failure {
    enum class Step { open, write, replace };
    Step step;
    QString reason;
};

// The temporary name a save of a data file uses: "." + its name + ".saving-XXXXXX".
QString savingTemplate(const QString& path);
// The temporary name a downloaded meme uses: ".download-XXXXXX" beside it.
QString downloadTemplate(const QString& path);

// Writes `bytes` to a new file named after `temporaryTemplate` (ending in "XXXXXX", made 0600), puts
// it on disk and renames it over `path`: the folder holds the old file or the whole new one, never
// part of one. The folder must exist. A link at `path` is replaced, not written through.
std::optional<Failure> replace(const QString& path, const QByteArray& bytes,
                               const QString& temporaryTemplate);

// Whether a name is one that an interrupted write of ours leaves: ".download-" or "." + name +
// ".saving-" followed by six letters. `formerSaveNames` also takes the names older saves left
// ("<name>.json." + six letters) when "<name>.json" is beside it and the six letters don't read as
// a word (all one case, or capitalised), which a person would name a copy.
bool isLeftover(const QString& directory, const QString& name, bool formerSaveNames);

// Removes the leftovers of interrupted writes in `directory` and in its folders down to `depth`
// levels below it (links are not followed); a file that a live write holds is left. Each removal
// is logged. Returns how many went. Older saves' names are taken only outside `peoplesFolder` (a
// folder name directly below `directory`), where a person keeps files of their own.
int sweep(const QString& directory, int depth, bool formerSaveNames, const QString& peoplesFolder = {});

} // namespace PartialFile

} // namespace wobblefen
