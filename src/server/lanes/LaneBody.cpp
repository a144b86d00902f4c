#include "server/lanes/LaneBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace wobblefen::server {

namespace {

// QJsonDocument's own nesting limit: nothing it refuses is passed on from here.
constexpr qsizetype kMaxDepth = 1024;
// Beyond this many characters a number is checked for the range of a double, as QJsonDocument
// refuses those out of it; shorter ones without an exponent are always in range.
constexpr qsizetype kPlainNumberChars = 300;
// The longest of the names the server sets, "stream_options".
constexpr qsizetype kLongestOwnName = 14;

// A strict reader of JSON text (RFC 8259, UTF-8), that only finds where things are.
class Scanner {
public:
    explicit Scanner(QByteArrayView text)
        : m_begin(reinterpret_cast<const uchar*>(text.data())), m_p(m_begin), m_end(m_begin + text.size()) {}

    qsizetype pos() const { return m_p - m_begin; }
    bool atEnd() const { return m_p == m_end; }
    bool at(char c) const { return m_p < m_end && *m_p == uchar(c); }
    bool take(char c) {
        if (!at(c))
            return false;
        ++m_p;
        return true;
    }
    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // QJsonDocument reads past one byte-order mark at the start.
    bool skipByteOrderMark() {
        if (m_end - m_p < 3 || m_p[0] != 0xEF || m_p[1] != 0xBB || m_p[2] != 0xBF)
            return false;
        m_p += 3;
        return true;
    }

    bool string() {
        if (!take('"'))
            return false;
        while (m_p < m_end) {
            const uchar c = *m_p;
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++m_p;
            } else if (!utf8()) {
                return false;
            }
        }
        return false;
    }

    // One value and everything in it; `depth` containers are open around it.
    bool value(qsizetype depth) {
        std::string open;
        for (;;) {
            skipSpace();
            if (atEnd())
                return false;
            switch (*m_p) {
            case '{':
            case '[': {
                if (depth + qsizetype(open.size()) + 1 > kMaxDepth)
                    return false;
                const bool object = *m_p == '{';
                open.push_back(object ? '}' : ']');
                ++m_p;
                skipSpace();
                if (take(open.back())) {
                    open.pop_back();
                    break;
                }
                if (object && !key())
                    return false;
                continue;
            }
            case '"':
                if (!string())
                    return false;
                break;
            case 't':
                if (!word("true"))
                    return false;
                break;
            case 'f':
                if (!word("false"))
                    return false;
                break;
            case 'n':
                if (!word("null"))
                    return false;
                break;
            default:
                if (!number())
                    return false;
                break;
            }
            // A value ended: it closes what it ends, or the next one follows.
            for (;;) {
                if (open.empty())
                    return true;
                skipSpace();
                if (take(open.back())) {
                    open.pop_back();
                    continue;
                }
                if (!take(','))
                    return false;
                if (open.back() == '}') {
                    skipSpace();
                    if (!key())
                        return false;
                }
                break;
            }
        }
    }

private:
    bool key() {
        if (!string())
            return false;
        skipSpace();
        return take(':');
    }

    bool escape() {
        if (m_end - m_p < 2)
            return false;
        const uchar c = m_p[1];
        if (c == 'u') {
            if (m_end - m_p < 6)
                return false;
            for (int i = 2; i < 6; ++i) {
                if (!std::isxdigit(m_p[i]))
                    return false;
            }
            m_p += 6;
            return true;
        }
        if (!std::strchr("\"\\/bfnrt", c) || c == 0)
            return false;
        m_p += 2;
        return true;
    }

    // A whole UTF-8 sequence of a scalar value: no overlong forms, no surrogates.
    bool utf8() {
        const uchar c = *m_p;
        int follow = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (m_end - m_p <= follow)
            return false;
        for (int i = 1; i <= follow; ++i) {
            if ((m_p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (m_p[i] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        m_p += follow + 1;
        return true;
    }

    bool digits() {
        const uchar* start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    }

    bool number() {
        const uchar* start = m_p;
        take('-');
        if (!take('0') && (atEnd() || *m_p < '1' || *m_p > '9' || !digits()))
            return false;
        if (take('.') && !digits())
            return false;
        bool exponent = false;
        if (take('e') || take('E')) {
            exponent = true;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        if (exponent || m_p - start > kPlainNumberChars) {
            double number = 0;
            const auto* first = reinterpret_cast<const char*>(start);
            const auto* last = reinterpret_cast<const char*>(m_p);
            const auto [end, error] = std::from_chars(first, last, number);
            if (error != std::errc() || end != last)
                return false;
        }
        return true;
    }

    bool word(const char* text) {
        const qsizetype size = qsizetype(std::strlen(text));
        if (m_end - m_p < size || std::memcmp(m_p, text, size_t(size)) != 0)
            return false;
        m_p += size;
        return true;
    }

    const uchar* m_begin;
    const uchar* m_p;
    const uchar* m_end;
};

struct Member {
    qsizetype key = 0;
    qsizetype keyEnd = 0;
    qsizetype value = 0;
    qsizetype end = 0;
    // The comma before it, or -1.
    qsizetype comma = -1;
};

// Reads the object that starts at the scanner, calling `each` with every member; false unless it is
// a whole object whose values nest no deeper than `depth` allows.
template <typename Each> bool readObject(Scanner& scanner, qsizetype depth, Each&& each) {
    if (!scanner.take('{'))
        return false;
    scanner.skipSpace();
    if (scanner.take('}'))
        return true;
    qsizetype comma = -1;
    for (;;) {
        Member member;
        member.comma = comma;
        scanner.skipSpace();
        member.key = scanner.pos();
        if (!scanner.string())
            return false;
        member.keyEnd = scanner.pos();
        scanner.skipSpace();
        if (!scanner.take(':'))
            return false;
        scanner.skipSpace();
        member.value = scanner.pos();
        if (!scanner.value(depth + 1))
            return false;
        member.end = scanner.pos();
        each(member);
        scanner.skipSpace();
        comma = scanner.pos();
        if (scanner.take(','))
            continue;
        return scanner.take('}');
    }
}

// The names the server sets, as any reader may find them in the app's body.
enum class OwnName { none, model, stream, streamOptions, includeUsage };

// The lower-case ASCII letters (or the underscore) that a reader matching names regardless of case
// may take `c` for: ASCII in either case, and the characters whose case folding, lower or upper
// case lands on ASCII letters (Go's decoder folds ſ to s and K to k; Java's and .NET's take ı and
// İ for i; full folding spells ligatures and ß out). Empty for anything else.
std::string_view asciiFolded(char32_t c) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz_";
    if (c >= 'a' && c <= 'z')
        return kLetters.substr(c - 'a', 1);
    if (c >= 'A' && c <= 'Z')
        return kLetters.substr(c - 'A', 1);
    switch (c) {
    case '_':
        return "_";
    case 0x0130: // İ
    case 0x0131: // ı
        return "i";
    case 0x017F: // ſ
        return "s";
    case 0x212A: // Kelvin sign
        return "k";
    case 0x00DF: // ß
    case 0x1E9E: // ẞ
        return "ss";
    case 0xFB00:
        return "ff";
    case 0xFB01:
        return "fi";
    case 0xFB02:
        return "fl";
    case 0xFB03:
        return "ffi";
    case 0xFB04:
        return "ffl";
    case 0xFB05:
    case 0xFB06:
        return "st";
    default:
        return {};
    }
}

// Reads a name one character at a time, as long as it can still be one of the server's: the
// characters folded onto ASCII, ending at the first U+0000 (a reader of C strings stops there).
class NameFolding {
public:
    // False once nothing more need be read: the name is known to be none of the server's, or it
    // ended at U+0000.
    bool add(char32_t c) {
        if (c == 0)
            return false;
        // A reader that drops byte-order marks (Qt's drops one that starts a string) takes the name
        // without them.
        if (c == 0xFEFF)
            return true;
        const std::string_view folded = asciiFolded(c);
        if (folded.empty() || m_size + qsizetype(folded.size()) > kLongestOwnName) {
            m_size = -1;
            return false;
        }
        std::memcpy(m_text + m_size, folded.data(), folded.size());
        m_size += qsizetype(folded.size());
        return true;
    }
    OwnName name() const {
        if (m_size < 0)
            return OwnName::none;
        const std::string_view text(m_text, size_t(m_size));
        if (text == "model")
            return OwnName::model;
        if (text == "stream")
            return OwnName::stream;
        if (text == "stream_options")
            return OwnName::streamOptions;
        if (text == "include_usage")
            return OwnName::includeUsage;
        return OwnName::none;
    }

private:
    char m_text[kLongestOwnName];
    qsizetype m_size = 0;
};

int hexDigit(uchar c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Which of the server's names the quoted key `raw` (strict JSON, as the scanner found it) is,
// decoded once; only as much of it is read as could still be one.
OwnName ownName(QByteArrayView raw) {
    const auto* p = reinterpret_cast<const uchar*>(raw.data()) + 1;
    const auto* const end = reinterpret_cast<const uchar*>(raw.data()) + raw.size() - 1;
    NameFolding folding;
    while (p < end) {
        char32_t c = *p;
        if (c == '\\') {
            if (p[1] != 'u')
                return OwnName::none; // none of the short escapes stands for a letter
            c = char32_t(hexDigit(p[2]) << 12 | hexDigit(p[3]) << 8 | hexDigit(p[4]) << 4 | hexDigit(p[5]));
            p += 6;
        } else if (c < 0x80) {
            ++p;
        } else {
            // A whole sequence, as the scanner checked; a surrogate pair decodes to no letter.
            const int follow = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            c &= 0x3F >> follow;
            for (int i = 1; i <= follow; ++i)
                c = c << 6 | (p[i] & 0x3F);
            p += follow + 1;
        }
        if (!folding.add(c))
            break;
    }
    return folding.name();
}

OwnName ownName(const QString& key) {
    NameFolding folding;
    for (const uint c : key.toUcs4()) {
        if (!folding.add(c))
            break;
    }
    return folding.name();
}

bool topLevelOwn(OwnName name) {
    return name == OwnName::model || name == OwnName::stream || name == OwnName::streamOptions;
}

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// The app's stream options with the usage report asked for: its other members as they came, the
// server's after them.
QByteArray streamOptions(QByteArrayView value) {
    QByteArray out = "{";
    Scanner scanner(value);
    readObject(scanner, 1, [&](const Member& member) {
        if (ownName(value.sliced(member.key, member.keyEnd - member.key)) != OwnName::includeUsage)
            out += value.sliced(member.key, member.end - member.key).toByteArray() + ',';
    });
    return out + R"("include_usage":true})";
}

// A body that is not strict JSON: read into a tree (the parser decides whether it is JSON at all)
// and written anew.
std::optional<QByteArray> rewritten(QByteArray body, const QString& model) {
    QJsonObject object;
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(std::exchange(body, QByteArray()), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        object = document.object();
    }
    QJsonValue appOptions;
    for (auto it = object.begin(); it != object.end();) {
        const OwnName name = ownName(it.key());
        if (!topLevelOwn(name)) {
            ++it;
            continue;
        }
        if (name == OwnName::streamOptions)
            appOptions = it.value();
        it = object.erase(it);
    }
    QJsonObject options = appOptions.toObject();
    for (auto it = options.begin(); it != options.end();)
        it = ownName(it.key()) == OwnName::includeUsage ? options.erase(it) : it + 1;
    // The lanes stream, and the usage event at the end is what the account is charged.
    options.insert(QStringLiteral("include_usage"), true);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("stream"), true);
    object.insert(QStringLiteral("stream_options"), options);
    QByteArray written = QJsonDocument(std::exchange(object, QJsonObject())).toJson(QJsonDocument::Compact);
    written.squeeze();
    return written;
}

} // namespace

std::optional<LaneBody> LaneBody::spliced(QByteArray& body, const QString& model) {
    struct Span {
        qsizetype from;
        qsizetype to;
    };
    // What becomes whitespace: the app's members any reader could take for the server's, commas
    // that would be left without a member before them, and the closing brace. Few, whatever the
    // body holds.
    QList<Span> blanks;
    Scanner scanner(body);
    if (scanner.skipByteOrderMark())
        blanks.append({0, 3});
    scanner.skipSpace();
    std::optional<Span> options;
    bool kept = false;
    const bool whole = readObject(scanner, 0, [&](const Member& member) {
        const OwnName name = ownName(QByteArrayView(body).sliced(member.key, member.keyEnd - member.key));
        if (topLevelOwn(name)) {
            blanks.append({member.key, member.end});
            if (member.comma >= 0)
                blanks.append({member.comma, member.comma + 1});
            // The app's other stream options are kept from the last of them, as a reader that
            // matches names regardless of case and keeps the last would take them.
            if (name == OwnName::streamOptions)
                options = Span{member.value, member.end};
            return;
        }
        if (!kept && member.comma >= 0)
            blanks.append({member.comma, member.comma + 1});
        kept = true;
    });
    const qsizetype close = scanner.pos() - 1;
    scanner.skipSpace();
    if (!whole || !scanner.atEnd())
        return std::nullopt;
    blanks.append({close, close + 1});

    LaneBody out;
    if (kept)
        out.own = ",";
    out.own += R"("model":)" + jsonString(model) + R"(,"stream":true,"stream_options":)";
    const QByteArrayView optionsValue =
        options ? QByteArrayView(body).sliced(options->from, options->to - options->from) : QByteArrayView();
    out.own +=
        optionsValue.startsWith('{') ? streamOptions(optionsValue) : QByteArray(R"({"include_usage":true})");
    out.own += '}';
    char* const data = body.data();
    for (const Span& span : std::as_const(blanks))
        std::memset(data + span.from, ' ', size_t(span.to - span.from));
    out.app = std::exchange(body, QByteArray());
    return out;
}

std::optional<QByteArrayList> LaneBody::forModel(QByteArray body, const QString& model) {
    if (std::optional<LaneBody> spliced = LaneBody::spliced(body, model))
        return QByteArrayList{std::move(spliced->app), std::move(spliced->own)};
    if (std::optional<QByteArray> written = rewritten(std::move(body), model))
        return QByteArrayList{std::move(*written)};
    return std::nullopt;
}

} // namespace wobblefen::server
