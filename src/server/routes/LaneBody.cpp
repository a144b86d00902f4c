#include "server/routes/LaneBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

namespace wobblefen::server {

namespace {

// QJsonDocument's own nesting limit: nothing it refuses is passed on from here.
constexpr qsizetype kMaxDepth = 1024;
// Beyond this many characters a number is checked for the range of a double, as QJsonDocument
// refuses those out of it; shorter ones without an exponent are always in range.
constexpr qsizetype kPlainNumberChars = 300;
// The longest a key the server sets can be spelt: "stream_options" with every character escaped.
constexpr qsizetype kMaxOwnKeyBytes = 2 + 6 * 14;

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

// Whether the quoted key `raw` names `name` (plain ASCII), however it is spelt.
bool keyIs(QByteArrayView raw, QByteArrayView name) {
    const QByteArrayView inner = raw.sliced(1, raw.size() - 2);
    if (!inner.contains('\\'))
        return inner == name;
    if (raw.size() > kMaxOwnKeyBytes)
        return false;
    const QByteArray array = "[" + raw.toByteArray() + "]";
    return QJsonDocument::fromJson(array).array().at(0).toString() == QLatin1StringView(name);
}

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// The app's stream options with the usage report asked for: its other members as they came.
QByteArray streamOptions(QByteArrayView value) {
    QByteArray out = R"({"include_usage":true)";
    Scanner scanner(value);
    readObject(scanner, 1, [&](const Member& member) {
        const QByteArrayView key = value.sliced(member.key, member.keyEnd - member.key);
        if (!keyIs(key, "include_usage"))
            out += ',' + value.sliced(member.key, member.end - member.key).toByteArray();
    });
    return out + '}';
}

} // namespace

std::optional<LaneBody> LaneBody::spliced(QByteArray& body, const QString& model) {
    struct Span {
        qsizetype from;
        qsizetype to;
    };
    // What becomes whitespace: the object's opening, the members the server sets, and commas that
    // would be left without a member before them. Few, whatever the body holds.
    QList<Span> blanks;
    Scanner scanner(body);
    if (scanner.skipByteOrderMark())
        blanks.append({0, 3});
    scanner.skipSpace();
    blanks.append({scanner.pos(), scanner.pos() + 1});
    std::optional<Span> options;
    bool kept = false;
    const bool whole = readObject(scanner, 0, [&](const Member& member) {
        const QByteArrayView key = QByteArrayView(body).sliced(member.key, member.keyEnd - member.key);
        const bool ownOptions = keyIs(key, "stream_options");
        if (ownOptions || keyIs(key, "model") || keyIs(key, "stream")) {
            blanks.append({member.key, member.end});
            if (member.comma >= 0)
                blanks.append({member.comma, member.comma + 1});
            // The last of a name is the one that counts, as for any JSON reader.
            if (ownOptions)
                options = Span{member.value, member.end};
            return;
        }
        if (!kept && member.comma >= 0)
            blanks.append({member.comma, member.comma + 1});
        kept = true;
    });
    scanner.skipSpace();
    if (!whole || !scanner.atEnd())
        return std::nullopt;

    LaneBody out;
    out.head = R"({"model":)" + jsonString(model) + R"(,"stream":true,"stream_options":)";
    const QByteArrayView optionsValue =
        options ? QByteArrayView(body).sliced(options->from, options->to - options->from) : QByteArrayView();
    out.head +=
        optionsValue.startsWith('{') ? streamOptions(optionsValue) : QByteArray(R"({"include_usage":true})");
    if (kept)
        out.head += ',';
    char* const data = body.data();
    for (const Span& span : std::as_const(blanks))
        std::memset(data + span.from, ' ', size_t(span.to - span.from));
    out.rest = std::exchange(body, QByteArray());
    return out;
}

} // namespace wobblefen::server
