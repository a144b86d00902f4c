#include "notes/ChunkNotesAssembler.h"

#include "core/Error.h"
#include "librarian/LibrarianService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace wobblefen::ChunkNotesAssembler {

using namespace Qt::StringLiterals;

namespace {

// Anchors are written only below this many seconds.
constexpr double kMaxAnchorSeconds = 2147483648.0;

struct Entry {
    std::optional<QString> timestamp;
    std::optional<QString> text;
};

std::optional<QString> optionalString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodeError(key + u" is not a string"_s);
    return value.toString();
}

QList<Entry> entries(const QJsonObject& payload, const QString& key) {
    const QJsonValue value = payload.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw DecodeError(key + u" is not an array"_s);
    QList<Entry> list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            throw DecodeError(key + u" holds something other than an object"_s);
        const QJsonObject object = element.toObject();
        list.append(Entry{optionalString(object, u"timestamp"_s), optionalString(object, u"text"_s)});
    }
    return list;
}

} // namespace

QString mmss(double seconds) {
    if (!(seconds > 0))
        return u"00:00"_s;
    const qint64 whole = seconds >= 9.0e15 ? qint64(9.0e15) : qint64(seconds);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

std::optional<double> parseMMSS(const QString& text) {
    static const QRegularExpression decimal(u"^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"_s);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    const QStringList pieces = text.mid(begin, end - begin).split(u':');
    if (pieces.size() != 2)
        return std::nullopt;
    double values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (!decimal.match(pieces[i]).hasMatch())
            return std::nullopt;
        bool ok = false;
        values[i] = pieces[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return values[0] * 60 + values[1];
}

QString render(const QString& rawResponse, double chunkStart) {
    const QString fallback = rawResponse.trimmed();
    const std::optional<QString> objectText = LibrarianService::extractJSONObject(rawResponse);
    if (!objectText)
        return fallback;
    const QJsonDocument document = QJsonDocument::fromJson(objectText->toUtf8());
    if (!document.isObject())
        return fallback;
    const QJsonObject payload = document.object();

    static const std::pair<const char16_t*, const char16_t*> kSections[] = {
        {u"topics", u"Topics"},
        {u"decisions", u"Decisions"},
        {u"actionItems", u"Action Items"},
        {u"keyExplanations", u"Key Explanations"},
    };
    QList<std::pair<QString, QList<Entry>>> read;
    try {
        for (const auto& [key, title] : kSections)
            read.append({QString::fromUtf16(title), entries(payload, QString::fromUtf16(key))});
    } catch (const DecodeError&) {
        return fallback;
    }

    QStringList sections;
    for (const auto& [title, list] : read) {
        QStringList lines;
        for (const Entry& entry : list) {
            const QString text = entry.text.value_or(QString()).trimmed();
            if (text.isEmpty())
                continue;
            const std::optional<double> offset = entry.timestamp ? parseMMSS(*entry.timestamp) : std::nullopt;
            const double anchor = offset ? *offset + chunkStart : std::nan("");
            if (std::isfinite(anchor) && anchor < kMaxAnchorSeconds)
                lines.append(u"- ["_s + mmss(anchor) + u"] "_s + text);
            else
                lines.append(u"- "_s + text);
        }
        if (!lines.isEmpty())
            sections.append(u"## "_s + title + u"\n"_s + lines.join(u'\n'));
    }
    return sections.join(u"\n\n"_s);
}

} // namespace wobblefen::ChunkNotesAssembler
