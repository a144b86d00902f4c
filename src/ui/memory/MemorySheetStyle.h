#pragma once

#include "ui/kit/DynamicColor.h"

#include <QFont>
#include <QSize>
#include <QString>

class QDialog;
class QPushButton;
class QScrollArea;
class QWidget;

namespace wobblefen {

class KitLabel;

// The text sizes, spacing and small parts shared by the memory detail sheets.
namespace MemorySheetStyle {

inline constexpr int kMargin = 16;    // around a sheet's content
inline constexpr int kSpacing = 8;    // between the parts of a stack
inline constexpr int kRowPadding = 8; // above and below a list row

QFont headline();
QFont callout(bool bold = false);
QFont subheadline(bool bold = false);
QFont small(bool bold = false);
QFont smallest();

// A label that shows `text` as it stands (never as markup) and wraps without a line limit.
KitLabel* text(const QString& text, const DynamicColor& color, const QFont& font, QWidget* parent);
// The same in the dimmed colour.
KitLabel* dimmed(const QString& text, const QFont& font, QWidget* parent);

// A window-modal sheet of the presenter's window, deleted when it closes, at least `minimum` and
// first shown at that size; it takes the presenter's theme.
void prepareSheet(QDialog* sheet, QSize minimum);

// A frameless scroll area that scrolls only up and down, on the sheet's own background, with a
// scroll bar in the quiet surface colours rather than the accent.
QScrollArea* scrollArea(const QString& objectName, QWidget* parent);

// The busy indicator shown while a sheet waits for its data.
QWidget* progressIndicator(QWidget* parent);

// A borderless button in red ink, for actions that remove something.
QPushButton* destructiveButton(const QString& text, const QString& objectName, QWidget* parent);

} // namespace MemorySheetStyle

} // namespace wobblefen
