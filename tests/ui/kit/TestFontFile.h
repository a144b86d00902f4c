#pragma once

#include <QByteArray>
#include <QString>

namespace wobblefen::test {

// A minimal TrueType font whose every printable ASCII character is a box, named `family` with the
// style `style` and the OS/2 weight class `weight` (400 regular, 700 bold). Lets font tests
// register faces that no system has installed.
QByteArray makeTestFont(const QString& family, const QString& style, int weight);

// Writes makeTestFont(...) to `path`; false if the file could not be written.
bool writeTestFont(const QString& path, const QString& family, const QString& style, int weight);

} // namespace wobblefen::test
