#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wobblefen {

// The editor's own drag type: a meme card carries its entry's file name, UTF-8, under this format.
namespace MemeDrag {
inline constexpr char type[] = "application/x-wobblefen-meme-library-entry";

// The card payload as a file name when it is a plain name; none for anything that could reach
// outside the selected folder (empty, a path, "..") or is not UTF-8.
std::optional<QString> plainFileName(const QByteArray& payload);
// A file name that stays inside its folder: not empty, no "/", "\" or "..".
bool isPlainFileName(const QString& name);
} // namespace MemeDrag

} // namespace wobblefen
