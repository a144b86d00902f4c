#pragma once

#include <QString>

namespace wobblefen::MemeNames {

// File, folder and tag names of the library compare as canonically equivalent texts (a precomposed
// accented letter equals its decomposed form), always respecting letter case.

// The form two equivalent names share (NFC).
QString key(const QString& name);
bool equal(const QString& a, const QString& b);
// Name order: by Unicode code point after normalisation, so "Zebra" sorts before "apple" and a
// character beyond the Basic Multilingual Plane sorts after every one inside it.
bool less(const QString& a, const QString& b);
// The same order on names already in key() form.
bool keyLess(const QString& a, const QString& b);

} // namespace wobblefen::MemeNames
