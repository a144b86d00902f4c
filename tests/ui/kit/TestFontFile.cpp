#include "TestFontFile.h"

#include <QFile>
#include <QList>
#include <QPair>

#include <algorithm>

namespace wobblefen::test {

namespace {

class Writer {
public:
    Writer& u8(quint8 v) {
        m_data.append(char(v));
        return *this;
    }
    Writer& u16(quint16 v) { return u8(quint8(v >> 8)).u8(quint8(v)); }
    Writer& i16(qint16 v) { return u16(quint16(v)); }
    Writer& u32(quint32 v) { return u16(quint16(v >> 16)).u16(quint16(v)); }
    Writer& bytes(const QByteArray& b) {
        m_data.append(b);
        return *this;
    }
    Writer& zeros(int count) {
        m_data.append(QByteArray(count, '\0'));
        return *this;
    }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

QByteArray utf16be(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

QByteArray headTable(bool bold) {
    Writer w;
    w.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0x000B).u16(1000);
    w.zeros(16); // created, modified
    w.i16(0).i16(0).i16(450).i16(700);
    w.u16(bold ? 1 : 0).u16(8).i16(2).i16(0).i16(0);
    return w.data();
}

QByteArray hheaTable() {
    Writer w;
    w.u32(0x00010000).i16(800).i16(-200).i16(0).u16(500).i16(0).i16(50).i16(450);
    w.i16(1).i16(0).i16(0).zeros(8).i16(0).u16(2);
    return w.data();
}

QByteArray maxpTable() {
    Writer w;
    w.u32(0x00010000).u16(2).u16(4).u16(1).u16(0).u16(0).u16(2);
    w.zeros(18);
    return w.data();
}

QByteArray os2Table(int weight, bool bold) {
    Writer w;
    w.u16(4).i16(500).u16(quint16(weight)).u16(5).u16(0);
    w.zeros(20);                   // sub- and superscript, strikeout
    w.i16(0).zeros(10);            // family class, panose
    w.u32(1).u32(0).u32(0).u32(0); // Basic Latin
    w.bytes("WBFN");
    w.u16(bold ? 0x20 : 0x40).u16(0x20).u16(0x7E);
    w.i16(800).i16(-200).i16(0).u16(800).u16(200);
    w.u32(1).u32(0); // Latin 1 code page
    w.i16(500).i16(700).u16(0).u16(32).u16(1);
    return w.data();
}

QByteArray cmapTable() {
    constexpr int first = 0x20, last = 0x7E, glyphs = last - first + 1;
    Writer w;
    w.u16(0).u16(1).u16(3).u16(1).u32(12);
    // Format 4: 0x20..0x7E -> glyph 1 through the glyph array, and the closing 0xFFFF segment.
    w.u16(4).u16(quint16(32 + 2 * glyphs)).u16(0).u16(4).u16(4).u16(1).u16(0);
    w.u16(last).u16(0xFFFF).u16(0);
    w.u16(first).u16(0xFFFF);
    w.i16(0).i16(1);
    w.u16(4).u16(0); // the first segment's array starts right after the range offsets
    for (int i = 0; i < glyphs; ++i)
        w.u16(1);
    return w.data();
}

QByteArray glyfTable() {
    Writer w;
    w.i16(1).i16(50).i16(0).i16(450).i16(700);
    w.u16(3).u16(0);
    w.u8(1).u8(1).u8(1).u8(1);
    w.i16(50).i16(400).i16(0).i16(-400);
    w.i16(0).i16(0).i16(700).i16(0);
    return w.data();
}

QByteArray locaTable(int glyfLength) {
    Writer w;
    w.u16(0).u16(0).u16(quint16(glyfLength / 2));
    return w.data();
}

QByteArray hmtxTable() {
    Writer w;
    w.u16(500).i16(0).u16(500).i16(50);
    return w.data();
}

QByteArray nameTable(const QString& family, const QString& style) {
    QString postscript = family + u'-' + style;
    postscript.remove(u' ');
    const QList<QPair<int, QString>> names = {
        {1, family}, {2, style}, {4, family + u' ' + style}, {6, postscript}};
    Writer w;
    w.u16(0).u16(quint16(names.size())).u16(quint16(6 + 12 * names.size()));
    QByteArray strings;
    for (const auto& [id, text] : names) {
        const QByteArray encoded = utf16be(text);
        w.u16(3)
            .u16(1)
            .u16(0x0409)
            .u16(quint16(id))
            .u16(quint16(encoded.size()))
            .u16(quint16(strings.size()));
        strings.append(encoded);
    }
    w.bytes(strings);
    return w.data();
}

QByteArray postTable() {
    Writer w;
    w.u32(0x00030000).u32(0).i16(-100).i16(50).u32(0).zeros(16);
    return w.data();
}

} // namespace

QByteArray makeTestFont(const QString& family, const QString& style, int weight) {
    const bool bold = weight >= 600;
    const QByteArray glyf = glyfTable();
    QList<QPair<QByteArray, QByteArray>> tables = {
        {"OS/2", os2Table(weight, bold)},
        {"cmap", cmapTable()},
        {"glyf", glyf},
        {"head", headTable(bold)},
        {"hhea", hheaTable()},
        {"hmtx", hmtxTable()},
        {"loca", locaTable(int(glyf.size()))},
        {"maxp", maxpTable()},
        {"name", nameTable(family, style)},
        {"post", postTable()},
    };
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const int count = int(tables.size());
    int power = 1, selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }
    Writer header;
    header.u32(0x00010000).u16(quint16(count)).u16(quint16(power * 16)).u16(quint16(selector));
    header.u16(quint16(count * 16 - power * 16));

    quint32 offset = quint32(12 + 16 * count);
    QByteArray body;
    for (const auto& [tag, data] : tables) {
        quint32 sum = 0;
        QByteArray padded = data;
        while (padded.size() % 4)
            padded.append('\0');
        for (int i = 0; i < padded.size(); i += 4)
            sum += (quint32(quint8(padded[i])) << 24) | (quint32(quint8(padded[i + 1])) << 16) |
                   (quint32(quint8(padded[i + 2])) << 8) | quint32(quint8(padded[i + 3]));
        header.bytes(tag).u32(sum).u32(offset + quint32(body.size())).u32(quint32(data.size()));
        body.append(padded);
    }
    return header.data() + body;
}

bool writeTestFont(const QString& path, const QString& family, const QString& style, int weight) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(makeTestFont(family, style, weight)) >= 0;
}

} // namespace wobblefen::test
