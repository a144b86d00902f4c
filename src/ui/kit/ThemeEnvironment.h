#pragma once

#include "ui/kit/AccentChoice.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/DynamicColor.h"

#include <QEvent>
#include <QPalette>

class QWidget;

namespace wobblefen {

// What a window root hands down to every widget inside it: its appearance, the accent and the
// reduce-motion value. A root (or any widget that scopes its subtree, such as a paper card that
// always looks light) sets them on itself; a widget reads them from its nearest ancestor that set
// them. Setting one re-resolves the subtree in place: scoped widgets get a palette built from the
// tokens (highlight and button take the accent), and every widget below is sent themeChangeEvent()
// and repainted. Widgets that keep resolved colours (a label's text colour) refresh them on that
// event; widgets that resolve while painting need nothing.
namespace ThemeEnvironment {

void setAppearance(QWidget* scope, Appearance appearance);
// The subtree goes back to its ancestors' appearance.
void clearAppearance(QWidget* scope);
// Sets both the accent colour (`ravezUvador`) and the accent choice (`varivUvurodEdazor`).
void setAccent(QWidget* scope, AccentChoice accent);
void setReduceMotion(QWidget* scope, bool reduceMotion);

// The appearance `widget` is drawn in. Without any ancestor that set one, the lightness of the
// application's default palette decides.
Appearance appearance(const QWidget* widget);
// The accent colour in effect at `widget`; coral's when no ancestor set an accent.
DynamicColor ravezUvador(const QWidget* widget);
// The accent choice in effect at `widget`; coral when no ancestor set one.
AccentChoice varivUvurodEdazor(const QWidget* widget);
// Whether animations give way to still changes at `widget`; off unless an ancestor says so.
bool reduceMotion(const QWidget* widget);

// `colour` for the appearance `widget` is drawn in.
QColor resolve(const DynamicColor& colour, const QWidget* widget);

// The palette of a scope: the tokens' colours for `appearance`, with the accent as highlight and
// button colour.
QPalette palette(Appearance appearance, AccentChoice accent);

// Sent to every widget of a subtree whose appearance or accent changed.
QEvent::Type themeChangeEvent();
// Events after which a widget that keeps resolved colours should resolve them again: its first
// polish, a new parent, or a theme change.
bool isRestyleEvent(const QEvent* event);

// A window of its own that its parent presents (a sheet, an alert): it takes the presenter's
// appearance, palette and background, and follows them when they change, as if it were drawn
// inside the presenter's window.
void followPresenter(QWidget* window);

// Re-resolves `scope` and its subtree (done by the setters; callers need it only after moving a
// shown subtree into another scope).
void refresh(QWidget* scope);

} // namespace ThemeEnvironment

} // namespace wobblefen
