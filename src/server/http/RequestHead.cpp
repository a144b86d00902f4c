#include "server/http/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace wobblefen::server {

namespace {

const QString kMalformedLine = QStringLiteral("The request line is malformed");
const QString kMalformedHeader = QStringLiteral("A header line of the request is malformed");

bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible characters, blanks and tabs, and bytes past ASCII: no other control character.
bool isFieldValue(const QByteArray& value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = uchar(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

QByteArray withoutBlanksAround(QByteArray value) {
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && (value[start] == ' ' || value[start] == '\t'))
        ++start;
    while (end > start && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.mid(start, end - start);
}

// Digits only, no sign, no blank, no list; nothing past what a qint64 holds.
std::optional<qint64> plainDecimal(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The members of comma-separated header values, lower-cased, empty ones left out.
QList<QByteArray> listMembers(const QList<QByteArray>& values) {
    QList<QByteArray> members;
    for (const QByteArray& value : values) {
        for (const QByteArray& member : value.split(',')) {
            const QByteArray trimmed = withoutBlanksAround(member).toLower();
            if (!trimmed.isEmpty())
                members.append(trimmed);
        }
    }
    return members;
}

// Bytes past ASCII percent-encoded, as a browser would have sent them.
QByteArray asciiOnly(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (uchar(c) < 0x80) {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(uchar(c), 16).toUpper();
        }
    }
    return out;
}

// The path and query of a request target: a path ("origin form") or an absolute URL.
std::optional<QByteArray> pathAndQuery(const QByteArray& target) {
    if (target.startsWith('/'))
        return target;
    const QByteArray lower = target.toLower();
    const qsizetype schemeEnd = lower.startsWith("http://") ? 7 : lower.startsWith("https://") ? 8 : -1;
    if (schemeEnd < 0)
        return std::nullopt;
    qsizetype pathStart = target.size();
    for (const char c : {'/', '?'}) {
        const qsizetype at = target.indexOf(c, schemeEnd);
        if (at >= 0)
            pathStart = std::min(pathStart, at);
    }
    const QByteArray rest = target.mid(pathStart);
    return rest.startsWith('/') ? rest : '/' + rest;
}

} // namespace

std::optional<QByteArray> RequestHead::header(QByteArrayView name) const {
    for (const HttpHeader& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

std::variant<RequestHead, HeadRefusal> parseRequestHead(const QByteArray& head) {
    if (!head.endsWith("\r\n\r\n"))
        return HeadRefusal{400, kMalformedLine};
    QList<QByteArray> lines;
    const qsizetype end = head.size() - 4;
    for (qsizetype start = 0; start <= end;) {
        qsizetype lineEnd = head.indexOf("\r\n", start);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        const QByteArray line = head.mid(start, lineEnd - start);
        // A lone CR or LF ends a line for some readers and not for others.
        if (line.contains('\r') || line.contains('\n'))
            return HeadRefusal{400, lines.isEmpty() ? kMalformedLine : kMalformedHeader};
        lines.append(line);
        start = lineEnd + 2;
    }

    RequestHead result;
    const QList<QByteArray> words = lines.value(0).split(' ');
    if (words.size() != 3 || !isToken(words[0]) || words[1].isEmpty())
        return HeadRefusal{400, kMalformedLine};
    result.method = words[0];
    const QByteArray& version = words[2];
    if (version == "HTTP/1.1") {
        result.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        result.minorVersion = 0;
    } else if (version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.' &&
               std::isdigit(uchar(version[5])) && std::isdigit(uchar(version[7]))) {
        return HeadRefusal{505, QStringLiteral("Only HTTP/1.1 and HTTP/1.0 are served")};
    } else {
        return HeadRefusal{400, kMalformedLine};
    }
    for (const char c : words[1]) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return HeadRefusal{400, kMalformedLine};
    }
    // A fragment stays with the client; a "#" that arrives would otherwise become part of a name.
    if (words[1].contains('#'))
        return HeadRefusal{400, QStringLiteral("The request target must not hold a fragment")};
    // "OPTIONS *" asks about the server as a whole.
    const bool wholeServer = words[1] == "*" && result.method == "OPTIONS";
    const std::optional<QByteArray> target =
        wholeServer ? std::optional<QByteArray>("*") : pathAndQuery(words[1]);
    if (!target)
        return HeadRefusal{400, QStringLiteral("The request target must be a path")};
    const qsizetype question = target->indexOf('?');
    result.path = asciiOnly(question < 0 ? *target : target->left(question));
    result.query = question < 0 ? QByteArray() : asciiOnly(target->mid(question + 1));

    QList<QByteArray> lengths;
    QList<QByteArray> encodings;
    QList<QByteArray> connection;
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // No folded lines, and no blank between a name and its colon: readers differ on both.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return HeadRefusal{400, kMalformedHeader};
        const QByteArray name = line.left(colon);
        const QByteArray value = withoutBlanksAround(line.mid(colon + 1));
        if (!isFieldValue(value))
            return HeadRefusal{400, kMalformedHeader};
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
        else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            encodings.append(value);
        else if (name.compare("Connection", Qt::CaseInsensitive) == 0)
            connection.append(value);
        else if (name.compare("Host", Qt::CaseInsensitive) == 0)
            ++hosts;
        result.headers.append({name, value});
    }

    // HTTP/1.1 asks for exactly one; two could name different hosts to different readers.
    if (hosts > 1 || (hosts == 0 && result.minorVersion == 1))
        return HeadRefusal{400, QStringLiteral("The request must give Host once")};
    if (!encodings.isEmpty()) {
        if (!lengths.isEmpty())
            return HeadRefusal{400,
                               QStringLiteral("The request gives both Content-Length and Transfer-Encoding")};
        if (listMembers(encodings) == QList<QByteArray>{"chunked"})
            return HeadRefusal{411, QStringLiteral("The request must give the length of its body")};
        return HeadRefusal{501, QStringLiteral("The request's transfer encoding is not supported")};
    }
    if (lengths.size() > 1)
        return HeadRefusal{400, QStringLiteral("The request gives Content-Length more than once")};
    if (!lengths.isEmpty()) {
        const std::optional<qint64> length = plainDecimal(lengths.first());
        if (!length)
            return HeadRefusal{400, QStringLiteral("The request's Content-Length is not a plain number")};
        result.contentLength = *length;
    }
    result.expectsContinue =
        result.minorVersion == 1 &&
        result.header("Expect").value_or(QByteArray()).compare("100-continue", Qt::CaseInsensitive) == 0;
    result.closesConnection = result.minorVersion == 0 || listMembers(connection).contains("close");
    return result;
}

} // namespace wobblefen::server
