#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace wobblefen::test {

// JSON readers that differ on which of an object's members counts when several may carry a name:
// the one written first or last, and names matched exactly or regardless of case as other
// languages' decoders match them. Written apart from the server's own scanner, on Qt's Unicode
// tables, to read what the server sends as a model service would.

struct JsonMember {
    QString name;
    QByteArray value; // its JSON text
};

// The members of the object `text`, in the order written, each name decoded; nothing when `text` is
// no object these can walk (a byte-order mark and whitespace around it are passed over).
inline std::optional<QList<JsonMember>> jsonMembers(QByteArrayView text) {
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    // Past the string that starts at i.
    const auto string = [&] {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\')
                ++i;
        }
        return i++ < text.size();
    };
    space();
    if (i >= text.size() || text[i++] != '{')
        return std::nullopt;
    QList<JsonMember> members;
    space();
    if (i < text.size() && text[i] == '}')
        return members;
    for (;;) {
        space();
        const qsizetype nameAt = i;
        if (i >= text.size() || text[i] != '"' || !string())
            return std::nullopt;
        const QJsonArray name =
            QJsonDocument::fromJson("[" + text.sliced(nameAt, i - nameAt).toByteArray() + "]").array();
        space();
        if (i >= text.size() || text[i++] != ':' || name.size() != 1)
            return std::nullopt;
        space();
        const qsizetype valueAt = i;
        int depth = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                if (!string())
                    return std::nullopt;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth-- == 0)
                    break;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (i >= text.size())
            return std::nullopt;
        members.append({name[0].toString(), text.sliced(valueAt, i - valueAt).trimmed().toByteArray()});
        if (text[i++] == '}')
            return members;
    }
}

inline QJsonValue jsonValue(const QByteArray& text) {
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// What a character may be taken for by a reader that ignores case: its simple lower case, its simple
// upper case lowered, its simple folding, or its full upper case lowered, the first of these that is
// ASCII (so ſ, K, ı, İ, ß and the ligatures spell letters); else the character itself.
inline QString spelledInAscii(QChar c) {
    for (const QString& candidate : {QString(c.toLower()), QString(c.toUpper().toLower()),
                                     QString(c.toCaseFolded()), QString(c).toUpper().toLower()}) {
        bool ascii = true;
        for (QChar a : candidate)
            ascii = ascii && a.unicode() < 0x80;
        if (ascii)
            return candidate;
    }
    return QString(c);
}

struct MemberReader {
    const char* what;
    bool lastWins;
    std::function<bool(const QString& member, const QString& name)> same;

    // The value of the member `name` as this reader takes it.
    std::optional<QByteArray> read(const QList<JsonMember>& members, const QString& name) const {
        std::optional<QByteArray> found;
        for (const JsonMember& member : members) {
            if (!same(member.name, name))
                continue;
            found = member.value;
            if (!lastWins)
                break;
        }
        return found;
    }
};

inline QList<MemberReader> memberReaders() {
    const auto exact = [](const QString& member, const QString& name) { return member == name; };
    // Go's decoder: simple case folding, so ſ is s and K is k.
    const auto folded = [](const QString& member, const QString& name) {
        return member.compare(name, Qt::CaseInsensitive) == 0;
    };
    // A reader of C strings that matches names with any case mapping: the name ends at U+0000.
    const auto anyCase = [](const QString& member, const QString& name) {
        QString spelled;
        for (QChar c : member) {
            if (c.isNull())
                break;
            spelled += spelledInAscii(c);
        }
        return spelled.compare(name, Qt::CaseInsensitive) == 0;
    };
    return {{"exact, the last counts", true, exact},
            {"exact, the first counts", false, exact},
            {"case folded, the last counts", true, folded},
            {"any case mapping of C strings, the first counts", false, anyCase}};
}

} // namespace wobblefen::test
