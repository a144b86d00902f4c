#include "account/UpdateFeed.h"

#include "core/Error.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace wobblefen::UpdateFeed {

namespace {

QString trimmed(QStringView text) {
    return text.toString().trimmed();
}

// Reads one <item> up to its end tag; the reader stands on the item's start.
Release readItem(QXmlStreamReader& xml) {
    Release release;
    QString display;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                if (attribute.name() == QLatin1String("version") && release.version.isEmpty())
                    release.version = trimmed(attribute.value());
                else if (attribute.name() == QLatin1String("shortVersionString") && display.isEmpty())
                    display = trimmed(attribute.value());
            }
            xml.skipCurrentElement();
        } else if (name == QLatin1String("version")) {
            const QString text = trimmed(xml.readElementText(QXmlStreamReader::SkipChildElements));
            if (!text.isEmpty())
                release.version = text;
        } else if (name == QLatin1String("shortVersionString")) {
            const QString text = trimmed(xml.readElementText(QXmlStreamReader::SkipChildElements));
            if (!text.isEmpty())
                display = text;
        } else {
            xml.skipCurrentElement();
        }
    }
    release.displayVersion = display.isEmpty() ? release.version : display;
    return release;
}

QList<qint64> parts(const QString& version) {
    QList<qint64> numbers;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 number = part.trimmed().toLongLong(&ok);
        numbers << (ok && number >= 0 ? number : 0);
    }
    while (!numbers.isEmpty() && numbers.last() == 0)
        numbers.removeLast();
    return numbers;
}

} // namespace

std::optional<Release> newest(const QByteArray& text) {
    if (text.size() > kMaxFeedBytes)
        throw DecodeError(QStringLiteral("the update feed is too large"));
    QXmlStreamReader xml(text);
    std::optional<Release> best;
    bool sawRss = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("rss"))
            sawRss = true;
        else if (xml.name() == QLatin1String("item") && sawRss) {
            Release release = readItem(xml);
            if (!release.version.isEmpty() && (!best || compareVersions(release.version, best->version) > 0))
                best = std::move(release);
        }
    }
    // Entities are never expanded beyond the predefined ones, so a hostile feed cannot grow.
    if (xml.hasError())
        throw DecodeError(QStringLiteral("the update feed is not valid XML: ") + xml.errorString());
    if (!sawRss)
        throw DecodeError(QStringLiteral("the update feed is not an RSS document"));
    return best;
}

int compareVersions(const QString& a, const QString& b) {
    const QList<qint64> left = parts(a);
    const QList<qint64> right = parts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace wobblefen::UpdateFeed
