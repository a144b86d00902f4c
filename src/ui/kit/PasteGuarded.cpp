#include "ui/kit/PasteGuarded.h"

#include <QStringList>
#include <QUrl>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The text formats, the one that names its encoding first. On X11 Qt lists UTF8_STRING, STRING
// and TEXT as "text/plain".
QString textFormat(const QStringList& formats) {
    for (const QString& format : {u"text/plain;charset=utf-8"_s, u"text/plain"_s}) {
        if (formats.contains(format))
            return format;
    }
    return {};
}

} // namespace

QString pastedText(const QMimeData* source) {
    if (!source)
        return {};
    const QStringList formats = source->formats();
    // As bytes: one request; Qt hands text it read in another encoding over as UTF-8.
    if (const QString format = textFormat(formats); !format.isEmpty())
        return QString::fromUtf8(source->data(format));
    // Files and links without a text of their own: their addresses, one a line, as Qt's paste did.
    if (formats.contains(u"text/uri-list"_s)) {
        QString text;
        for (const QUrl& url : source->urls())
            text += url.toString() + u'\n';
        return text;
    }
    return {};
}

bool offersText(const QMimeData* source) {
    if (!source)
        return false;
    const QStringList formats = source->formats();
    return !textFormat(formats).isEmpty() || formats.contains(u"text/uri-list"_s);
}

} // namespace wobblefen
