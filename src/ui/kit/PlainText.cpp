#include "ui/kit/PlainText.h"

#include <QLabel>
#include <QMessageBox>

namespace wobblefen {

void showPlainTexts(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    // Qt's own labels of the box: the text's, the informative text's (which Qt gives open links
    // and a guessed format) and the icon's.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace wobblefen
