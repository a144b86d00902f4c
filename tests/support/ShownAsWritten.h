#pragma once

#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>

namespace wobblefen::test {

// Markup as a server's error page, a pack or a window title might carry it.
inline QString outsideMarkup() {
    return QStringLiteral("<h1>x</h1><a href=\"https://example.test/\">");
}

// What a label or tool tip in `format` puts on the screen for `text`: rich text rendered to its
// characters, plain text as it stands.
inline QString shownText(const QString& text, Qt::TextFormat format) {
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// The labels and tool tips under `root` (itself included) that carry `text`, written as given or
// escaped: `asWritten` names those that show it exactly as written, `garbled` those that show
// something else (markup rendered, links made live).
struct ShownPlaces {
    QStringList asWritten;
    QStringList garbled;
};

inline ShownPlaces placesShowing(QWidget* root, const QString& text) {
    ShownPlaces places;
    const auto carries = [&text](const QString& raw) {
        return raw.contains(text) || raw.contains(text.toHtmlEscaped());
    };
    const auto note = [&](const QString& place, const QString& shown) {
        (shown.contains(text) ? places.asWritten : places.garbled) << place;
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QString name = widget->objectName().isEmpty()
                                 ? QString::fromLatin1(widget->metaObject()->className())
                                 : widget->objectName();
        if (const auto* label = qobject_cast<QLabel*>(widget); label && carries(label->text()))
            note(name + QStringLiteral(" text"), shownText(label->text(), label->textFormat()));
        if (carries(widget->toolTip()))
            note(name + QStringLiteral(" tool tip"), shownText(widget->toolTip(), Qt::AutoText));
    }
    return places;
}

} // namespace wobblefen::test
