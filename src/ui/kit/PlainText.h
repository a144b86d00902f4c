#pragma once

#include <QString>

class QMessageBox;

namespace wobblefen {

// Text from outside (a server's answer, a name from a pack or the desktop, a model's words) is
// shown exactly as written, never read as markup: a label or message box would otherwise guess
// its format from the text itself.

// Every text of the box in plain text, its links dead. Call once its texts are set: the box makes
// the label of its informative text only when that text is first given.
void showPlainTexts(QMessageBox* box);

// A tool tip that shows `text` as written: tool tips always guess, so the text goes escaped into
// rich text.
QString plainToolTip(const QString& text);

} // namespace wobblefen
