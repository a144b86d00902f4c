#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// The committed images of tests/memes/fixtures (made by make-fixtures.py there).
inline QString memeFixture(const QString& name) {
    return QStringLiteral(WOBBLEFEN_MEME_FIXTURES) + u'/' + name;
}

inline QByteArray memeFixtureBytes(const QString& name) {
    QFile file(memeFixture(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Writes a file, creating its folders.
inline void putFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A small still PNG.
inline QByteArray pngBytes(QSize size = QSize(4, 3), QColor colour = Qt::red) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace wobblefen::test
