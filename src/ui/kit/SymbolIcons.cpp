#include "ui/kit/SymbolIcons.h"

#include "records/AppResources.h"

#include <QHash>
#include <QPainter>

namespace wobblefen::SymbolIcons {

namespace {

struct Symbol {
    const char* name;
    const char* themeName; // a symbolic (one-colour) icon of the freedesktop icon naming, or ""
    const char* file;      // under resources/icons
};

constexpr Symbol kSymbols[] = {
    {"info.circle.fill", "dialog-information-symbolic", "info-circle-fill.svg"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", "exclamationmark-triangle-fill.svg"},
    {"xmark", "window-close-symbolic", "xmark.svg"},
    {"camera.fill", "camera-photo-symbolic", "camera-fill.svg"},
    {"camera.viewfinder", "", "camera-viewfinder.svg"},
    {"checklist", "", "checklist.svg"},
    {"calendar.badge.plus", "", "calendar-badge-plus.svg"},
    {"bell.badge", "", "bell-badge.svg"},
    {"gearshape", "emblem-system-symbolic", "gearshape.svg"},
    {"trash", "user-trash-symbolic", "trash.svg"},
    {"stop.circle.fill", "", "stop-circle-fill.svg"},
    // The chat panel's header.
    {"video", "", "video.svg"},
    {"record.circle", "", "record-circle.svg"},
    {"pause.circle", "", "pause-circle.svg"},
    {"minus", "", "minus.svg"},
    // The settings window's sidebar and section headers.
    {"paintbrush", "", "paintbrush.svg"},
    {"pawprint", "", "pawprint.svg"},
    {"link", "insert-link-symbolic", "link.svg"},
    {"brain.head.profile", "", "brain-head-profile.svg"},
    {"person.crop.circle", "avatar-default-symbolic", "person-crop-circle.svg"},
    {"gearshape.2", "", "gearshape-2.svg"},
    {"circle.lefthalf.filled", "", "circle-lefthalf-filled.svg"},
    {"paintpalette", "", "paintpalette.svg"},
    {"power", "system-shutdown-symbolic", "power.svg"},
    {"sunrise", "", "sunrise.svg"},
    {"theatermasks", "", "theatermasks.svg"},
    {"photo.on.rectangle.angled", "", "photo-on-rectangle-angled.svg"},
    // The setup assistant's states and shortcuts.
    {"checkmark.circle.fill", "", "checkmark-circle-fill.svg"},
    {"circle", "", "circle.svg"},
    {"keyboard", "", "keyboard.svg"},
    // The meeting notes card and sheet.
    {"doc.text", "text-x-generic-symbolic", "doc-text.svg"},
    {"doc.text.magnifyingglass", "", "doc-text-magnifyingglass.svg"},
    // The meme library's folder sidebar: own drawings only, so the three kinds of row match.
    {"folder", "", "folder.svg"},
    {"house", "", "house.svg"},
    {"cloud", "", "cloud.svg"},
    {"folder.badge.plus", "", "folder-badge-plus.svg"},

    // The Connections and Memory & Privacy pages' section headers.
    {"graduationcap", "", "graduationcap.svg"},
    {"calendar", "", "calendar.svg"},
    {"brain", "", "brain.svg"},
    {"eye", "", "eye.svg"},
    {"eye.slash", "", "eye-slash.svg"},
    {"hand.raised", "", "hand-raised.svg"},
    {"clock.arrow.circlepath", "", "clock-arrow-circlepath.svg"},
    {"lock.shield", "", "lock-shield.svg"},

    // The memory screens' rows.
    {"chevron.right", "go-next-symbolic", "chevron-right.svg"},
    {"chevron.down", "go-down-symbolic", "chevron-down.svg"},

    // The Account and Advanced settings pages' section headers.
    {"arrow.triangle.2.circlepath", "", "arrow-triangle-2-circlepath.svg"},
    {"stethoscope", "", "stethoscope.svg"},
    {"hammer", "", "hammer.svg"},
    {"clock", "", "clock.svg"},
    {"calendar.day.timeline.left", "", "calendar-day-timeline-left.svg"},
    {"internaldrive", "", "internaldrive.svg"},
};

} // namespace

QIcon icon(const QString& symbolName) {
    static QHash<QString, QIcon> cache;
    const auto cached = cache.constFind(symbolName);
    if (cached != cache.constEnd())
        return *cached;
    QIcon result;
    for (const Symbol& symbol : kSymbols) {
        if (symbolName != QLatin1String(symbol.name))
            continue;
        if (*symbol.themeName)
            result = QIcon::fromTheme(QString::fromLatin1(symbol.themeName));
        if (result.isNull()) {
            const QString path = AppResources::find(QStringLiteral("icons/") + QLatin1String(symbol.file));
            if (!path.isEmpty())
                result = QIcon(path);
        }
        break;
    }
    cache.insert(symbolName, result);
    return result;
}

QPixmap tinted(const QString& symbolName, QSize size, const QColor& colour, qreal devicePixelRatio) {
    const QIcon source = icon(symbolName);
    if (source.isNull())
        return {};
    QPixmap pixmap = source.pixmap(size, devicePixelRatio);
    if (pixmap.isNull())
        return {};
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), colour);
    return pixmap;
}

} // namespace wobblefen::SymbolIcons
